// Decoding and derived texts of the profile records.
#include "app/platform/ProfileRecords.h"

#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

bool isWordSeparator(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(0x2028) ||
           c == QChar(0x2029) || c == QChar(0x0085) || c == QChar(0x000B) || c == QChar(0x000C);
}

/// Each word's first character in upper case and the rest in lower case; words are separated
/// by blanks and line ends.
QString capitalized(const QString& text)
{
    QString result;
    bool atWordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (isWordSeparator(c)) {
            result += c;
            atWordStart = true;
            ++i;
            continue;
        }
        const qsizetype width = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, width);
        result += atWordStart ? piece.toUpper() : piece.toLower();
        atWordStart = false;
        i += width;
    }
    return result;
}

} // namespace

QString Me::initials() const
{
    QString letters;
    if (name) {
        const QStringList pieces = name->split(u' ', Qt::SkipEmptyParts);
        if (pieces.size() >= 2) {
            letters = prefixGraphemes(pieces.first(), 1) + prefixGraphemes(pieces.last(), 1);
        } else {
            letters = prefixGraphemes(*name, 2);
        }
    } else {
        letters = prefixGraphemes(email, 2);
    }
    return letters.toUpper();
}

nlohmann::json toJson(const Me& me)
{
    nlohmann::json json = nlohmann::json::object();
    const auto putText = [&json](const char* key, const std::optional<QString>& value) {
        if (value) {
            json[key] = value->toStdString();
        }
    };
    putText("id", me.id);
    json["email"] = me.email.toStdString();
    putText("role", me.role);
    putText("name", me.name);
    putText("company_id", me.companyId);
    if (me.liveChatEnabled) {
        json["live_chat_enabled"] = *me.liveChatEnabled;
    }
    if (me.logCollectionEnabled) {
        json["log_collection_enabled"] = *me.logCollectionEnabled;
    }
    return json;
}

Result<Me> meFromJson(const JsonValue& value)
{
    Result<JsonObjectReader> object = value.asObject();
    if (!object) {
        return object.error();
    }
    Me me;
    std::optional<Error> failure;
    const auto take = [&failure](auto result, auto& field) {
        if (failure) {
            return;
        }
        if (!result) {
            failure = result.error();
            return;
        }
        field = std::move(result).value();
    };
    take(object->optionalString("id"), me.id);
    take(object->requiredString("email"), me.email);
    take(object->optionalString("role"), me.role);
    take(object->optionalString("name"), me.name);
    take(object->optionalString("company_id"), me.companyId);
    take(object->optionalBool("live_chat_enabled"), me.liveChatEnabled);
    take(object->optionalBool("log_collection_enabled"), me.logCollectionEnabled);
    if (failure) {
        return *failure;
    }
    return me;
}

std::optional<QString> Company::tierName() const
{
    if (!tier) {
        return std::nullopt;
    }
    const QString trimmed = trimmedWhitespace(*tier);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QString lower = trimmed.toLower();
    if (lower == u"basic"_s) {
        return u"Basic"_s;
    }
    if (lower == u"professional"_s) {
        return u"Professional"_s;
    }
    if (lower == u"enterprise"_s) {
        return u"Enterprise"_s;
    }
    return capitalized(trimmed);
}

Result<Company> companyFromJson(const JsonValue& value)
{
    Result<JsonObjectReader> object = value.asObject();
    if (!object) {
        return object.error();
    }
    auto name = object->requiredString("name");
    if (!name) {
        return name.error();
    }
    auto tier = object->optionalString("tier");
    if (!tier) {
        return tier.error();
    }
    return Company{*name, *tier};
}

Result<Answer> answerFromJson(const JsonValue& value)
{
    Result<JsonObjectReader> object = value.asObject();
    if (!object) {
        return object.error();
    }
    auto url = object->optionalString("thumbnail_url");
    if (!url) {
        return url.error();
    }
    return Answer{*url};
}

} // namespace olvane
