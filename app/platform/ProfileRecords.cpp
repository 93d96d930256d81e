// Decoding and derived texts of the profile records.
#include "app/platform/ProfileRecords.h"

#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Converts profile records between JSON and structs and derives the short texts shown from them.
// Each decoder first opens a reader on the JSON value, returning its error if that fails, then
// reads fields by key into a fresh struct and lets the reader's finish give the result. Writing a
// Me uses the same keys as reading it, so the two must change together. Initials and tier names
// are computed from the stored fields on each call and change nothing.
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
        // A character outside the basic plane takes two UTF-16 units, and both must go through the
        // case change together. A high surrogate at the very end has no partner and is taken
        // alone.
        const qsizetype width = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, width);
        result += atWordStart ? piece.toUpper() : piece.toLower();
        atWordStart = false;
        // The step is the width in the source, not the length of the converted piece, since
        // upper-casing can lengthen text: "ß" becomes "SS".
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
        // "Ada Maria Lovelace" gives "AL": middle words are ignored, and empty pieces from
        // repeated blanks don't count as words.
        if (pieces.size() >= 2) {
            letters = prefixGraphemes(pieces.first(), 1) + prefixGraphemes(pieces.last(), 1);
        } else {
            letters = prefixGraphemes(*name, 2);
        }
    } else {
        // The address is used only when the name is absent; a name that is present but empty does
        // not lead here.
        letters = prefixGraphemes(email, 2);
    }
    return letters.toUpper();
}

nlohmann::json toJson(const Me& me)
{
    nlohmann::json json = nlohmann::json::object();
    // An absent value writes no key at all, rather than a null.
    const auto putText = [&json](const char* key, const std::optional<QString>& value) {
        if (value) {
            json[key] = value->toStdString();
        }
    };
    putText("id", me.id);
    // Written unconditionally because the decoder reads this key as required.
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

Result<Me> decodePlatformValue(const JsonValue& value, std::type_identity<Me>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    Me me;
    reader->optional("id", me.id);
    reader->required("email", me.email);
    reader->optional("role", me.role);
    reader->optional("name", me.name);
    reader->optional("company_id", me.companyId);
    reader->optional("live_chat_enabled", me.liveChatEnabled);
    reader->optional("log_collection_enabled", me.logCollectionEnabled);
    return reader->finish(std::move(me));
}

std::optional<QString> Company::tierName() const
{
    if (!tier) {
        return std::nullopt;
    }
    // Trimming and lower-casing serve the comparison, so " ENTERPRISE " still gives "Enterprise".
    // A tier of blanks alone counts as none.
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
    // Works from the trimmed text, so "team PLUS" becomes "Team Plus". A hyphen does not start a
    // new word: "mid-market" becomes "Mid-market".
    return capitalized(trimmed);
}

Result<Company> decodePlatformValue(const JsonValue& value, std::type_identity<Company>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    Company company;
    reader->required("name", company.name);
    reader->optional("tier", company.tier);
    return reader->finish(std::move(company));
}

Result<Answer> decodePlatformValue(const JsonValue& value, std::type_identity<Answer>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    Answer answer;
    reader->optional("thumbnail_url", answer.thumbnailURL);
    return reader->finish(std::move(answer));
}

} // namespace olvane
