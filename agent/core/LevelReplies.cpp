// LevelReplies: the platform's Level answers read into verdicts.
#include "agent/core/LevelReplies.h"

#include <nlohmann/json.hpp>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

constexpr int kLastGroupingAttempt = 10;
constexpr int kLastRemovalAttempt = 8;

// Compares ranges by hand because QChar's own letter test also accepts letters outside ASCII, such
// as "é".
bool isKeyStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isRetryableStatus(int status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// Parses without exceptions. Broken JSON and values that aren't objects, such as an array, become
// an empty object, so the member lookups simply find nothing.
nlohmann::json objectOf(const QByteArray& body)
{
    nlohmann::json parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return nlohmann::json::object();
    }
    return parsed;
}

// A member of the wrong type counts as missing: {"code": 5} gives nothing.
std::optional<QString> textMember(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Only the JSON value true counts, not 1 or "true"; checking the type first keeps `get` from
// throwing.
bool isTrue(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

bool isLevelInstallKey(const QString& text)
{
    // The length is tested first, so `front` is never called on an empty text.
    if (text.size() < 8 || text.size() > 200 || !isKeyStart(text.front())) {
        return false;
    }
    for (const QChar c : text) {
        if (!isKeyStart(c) && c != u':' && c != u'_' && c != u'-') {
            return false;
        }
    }
    return true;
}

LevelInstallKeyResult parseLevelInstallKey(int status, const QByteArray& body)
{
    if (status == 403) {
        return {LevelInstallKeyResult::Kind::refused, {}};
    }
    if (status != 200) {
        return {};
    }
    const auto key = textMember(objectOf(body), "install_key");
    // A 200 without a usable key is `unavailable`, not `refused`, which is kept for 403.
    if (!key || !isLevelInstallKey(*key)) {
        return {};
    }
    return {LevelInstallKeyResult::Kind::key, *key};
}

// A transport failure is judged before the status, which means nothing then. In a 200 reply
// "grouped" wins over "code", and "code" over "reason".
std::optional<QString> levelGroupingOutcome(int status, bool transportFailed,
                                            const QByteArray& body, int attempt)
{
    if (transportFailed) {
        if (attempt < kLastGroupingAttempt) {
            return std::nullopt;
        }
        return u"gave up: network error"_s;
    }
    if (status == 200) {
        const nlohmann::json object = objectOf(body);
        if (isTrue(object, "grouped")) {
            return u"grouped"_s;
        }
        if (const auto code = textMember(object, "code")) {
            // Only "not_listed_yet" is worth waiting for; another code is final even on attempt 0.
            // At attempt 9 "not_listed_yet" still asks for a retry, at attempt 10 it gives the
            // final text.
            if (*code != u"not_listed_yet") {
                return u"not grouped: "_s + *code;
            }
            if (attempt < kLastGroupingAttempt) {
                return std::nullopt;
            }
            return u"gave up after 10 retries: "_s + *code;
        }
        if (const auto reason = textMember(object, "reason"); reason && !reason->isEmpty()) {
            return u"not grouped: "_s + *reason;
        }
        // A 200 that says nothing usable, including a body that isn't JSON, is retried like a
        // passing fault.
        if (attempt < kLastGroupingAttempt) {
            return std::nullopt;
        }
        return u"gave up after 10 retries"_s;
    }
    if (isRetryableStatus(status)) {
        if (attempt < kLastGroupingAttempt) {
            return std::nullopt;
        }
        return u"gave up: HTTP %1"_s.arg(status);
    }
    // Other statuses won't change by asking again: 404 ends with "HTTP 404" on the first attempt.
    return u"HTTP %1"_s.arg(status);
}

LevelRemovalStep levelRemovalOutcome(int status, bool transportFailed, const QByteArray& body,
                                     int attempt)
{
    using Kind = LevelRemovalStep::Kind;
    // Attempt 7 still gives `tryAgain`; attempt 8 gives `stopped`, which keeps the removal pending
    // instead of dropping it.
    const auto retryOrStop = [attempt](const QString& why) {
        if (attempt < kLastRemovalAttempt) {
            return LevelRemovalStep{Kind::tryAgain, {}};
        }
        return LevelRemovalStep{Kind::stopped, u"asking again at the next check-in: "_s + why};
    };
    if (transportFailed) {
        return retryOrStop(u"network error"_s);
    }
    if (status == 200) {
        const nlohmann::json object = objectOf(body);
        if (isTrue(object, "removed")) {
            return {Kind::finished, u"removed"_s};
        }
        const auto code = textMember(object, "code");
        // An empty optional never equals a text, so a reply without a code isn't retried. Unlike
        // in the grouping verdict, an unreadable 200 is final here: "not removed: no answer".
        if (code == u"still_online"_s) {
            return retryOrStop(*code);
        }
        return {Kind::finished, u"not removed: "_s + code.value_or(u"no answer"_s)};
    }
    if (isRetryableStatus(status)) {
        return retryOrStop(u"HTTP %1"_s.arg(status));
    }
    return {Kind::finished, u"HTTP %1"_s.arg(status)};
}

bool levelIsBack(const LevelStatus& status, bool onlyApplicationLeft, bool installingFromPlatform)
{
    // Work under way decides first, even if `installed` is false. At rest, being installed isn't
    // enough: either sign of a leftover application makes the answer false.
    if (status.phase != LevelStatus::Phase::idle || installingFromPlatform) {
        return true;
    }
    return status.installed && !onlyApplicationLeft && status.appLeftBehind != true;
}

} // namespace olvane::agent
