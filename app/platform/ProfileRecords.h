// Me, Company and the thumbnail answer: the person's profile records and their derived texts.
#pragma once

#include "app/platform/PlatformDecoder.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// The signed-in person as the platform knows them (GET /me).
struct Me
{
    std::optional<QString> id;
    QString email;
    std::optional<QString> role;
    std::optional<QString> name;
    std::optional<QString> companyId;
    std::optional<bool> liveChatEnabled;
    std::optional<bool> logCollectionEnabled;

    /// The avatar's initials: first letters of the first and last words of the name, else the
    /// first two characters of the name or of the e-mail address, in upper case.
    QString initials() const;

    friend bool operator==(const Me&, const Me&) = default;
};

/// Keys as the platform sends them; absent optional fields are left out.
nlohmann::json toJson(const Me& me);
Result<Me> decodePlatformValue(const JsonValue& value, std::type_identity<Me>);

/// The person's company (GET /companies/<id>).
struct Company
{
    QString name;
    std::optional<QString> tier;

    /// The plan word: "Basic", "Professional", "Enterprise", another tier capitalised, or none.
    std::optional<QString> tierName() const;

    friend bool operator==(const Company&, const Company&) = default;
};

Result<Company> decodePlatformValue(const JsonValue& value, std::type_identity<Company>);

/// The thumbnail look-up's reply.
struct Answer
{
    std::optional<QString> thumbnailURL;

    friend bool operator==(const Answer&, const Answer&) = default;
};

Result<Answer> decodePlatformValue(const JsonValue& value, std::type_identity<Answer>);

} // namespace olvane
