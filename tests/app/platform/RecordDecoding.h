// Helpers for the record decoding tables: decode a JSON value, sweep required and optional keys.
#pragma once

#include "app/platform/PlatformDecoder.h"
#include "base/json/JsonError.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace olvane::test {

template <typename T>
Result<T> decodeJson(const nlohmann::json& json)
{
    const std::string text = json.dump();
    return decodePlatformReply<T>(QByteArray(text.data(), qsizetype(text.size())));
}

/// One key of a record and a value of the wrong JSON type for it.
struct KeyCase
{
    const char* key;
    nlohmann::json wrongType;
};

/// For every required key: missing, null and the wrong type each fail the record. For every
/// optional key: missing and null both decode (to the same record where records compare), and the
/// wrong type fails.
template <typename T>
void sweepKeys(const nlohmann::json& valid, const std::vector<KeyCase>& required,
               const std::vector<KeyCase>& optional)
{
    ASSERT_TRUE(decodeJson<T>(valid).ok()) << decodeJson<T>(valid).error().message.toStdString();
    for (const KeyCase& field : required) {
        SCOPED_TRACE(std::string("required ") + field.key);
        nlohmann::json missing = valid;
        missing.erase(field.key);
        auto decodedMissing = decodeJson<T>(missing);
        ASSERT_FALSE(decodedMissing.ok());
        EXPECT_EQ(decodedMissing.error().code, kJsonMissingError);
        nlohmann::json null = valid;
        null[field.key] = nullptr;
        auto decodedNull = decodeJson<T>(null);
        ASSERT_FALSE(decodedNull.ok());
        EXPECT_EQ(decodedNull.error().code, kJsonTypeError);
        nlohmann::json wrong = valid;
        wrong[field.key] = field.wrongType;
        EXPECT_FALSE(decodeJson<T>(wrong).ok());
    }
    for (const KeyCase& field : optional) {
        SCOPED_TRACE(std::string("optional ") + field.key);
        nlohmann::json missing = valid;
        missing.erase(field.key);
        nlohmann::json null = valid;
        null[field.key] = nullptr;
        auto decodedMissing = decodeJson<T>(missing);
        auto decodedNull = decodeJson<T>(null);
        ASSERT_TRUE(decodedMissing.ok()) << decodedMissing.error().message.toStdString();
        ASSERT_TRUE(decodedNull.ok()) << decodedNull.error().message.toStdString();
        if constexpr (std::equality_comparable<T>) {
            EXPECT_EQ(*decodedMissing, *decodedNull);
            if (valid.contains(field.key)) {
                EXPECT_FALSE(*decodedMissing == *decodeJson<T>(valid)) << "the field stays set";
            }
        }
        nlohmann::json wrong = valid;
        wrong[field.key] = field.wrongType;
        EXPECT_FALSE(decodeJson<T>(wrong).ok());
    }
}

/// Wrong-type values for each kind of field.
inline const nlohmann::json kNotText = 42;
inline const nlohmann::json kNotBool = "true";
inline const nlohmann::json kNotInteger = "7";
inline const nlohmann::json kNotNumber = "1.5";
inline const nlohmann::json kNotDate = 1740823200;
inline const nlohmann::json kNotObject = "object";
inline const nlohmann::json kNotList = nlohmann::json::object();

} // namespace olvane::test
