// Condensing an application's log errors and faults, its log query, and the summary's JSON form.
#include "shared/AppLogSummary.h"

#include "base/json/JsonReader.h"
#include "base/text/Regex.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"
#include "shared/ApplicationLookup.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// Runs of hexadecimal letters and digits holding a decimal digit: counts, addresses, ids.
const Regex& numberPattern()
{
    // One decimal digit is required, and hexadecimal letters touching it are taken along: "0x1F"
    // and "42" match whole, "node7" becomes "no#" once masked, and "bad" stays as it is.
    static const Regex pattern(u"(?:0x)?[0-9a-fA-F]*\\d[0-9a-fA-F]*"_s);
    return pattern;
}

bool isLineBreak(QChar c)
{
    // The range covers line feed, vertical tab, form feed and carriage return; the others are next
    // line, line separator and paragraph separator. Each fits one UTF-16 unit, so testing single
    // QChars is enough.
    const auto u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString foldedToOneLine(const QString& message)
{
    QStringList pieces;
    QString current;
    for (const QChar c : message) {
        if (isLineBreak(c)) {
            // Empty pieces are dropped, so a carriage return with line feed, or several blank
            // lines, becomes one space.
            if (!current.isEmpty()) {
                pieces.append(current);
                current.clear();
            }
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) {
        pieces.append(current);
    }
    return trimmedWhitespace(pieces.join(u' '));
}

QString masked(const QString& message)
{
    // The result serves only as a grouping key in fromEntries; the text shown keeps its numbers.
    const auto replaced = numberPattern().replaceAll(message, u"#"_s);
    // A message the pattern gives up on is grouped as it is.
    return replaced ? replaced->text : message;
}

QString cut(const QString& message)
{
    // Lengths are in user-perceived characters, so a cut never splits one. A message of 200
    // becomes its first 159 and the ellipsis, 160 in all.
    if (graphemeCount(message) <= AppLogSummary::maxMessageLength) {
        return message;
    }
    return prefixGraphemes(message, AppLogSummary::maxMessageLength - 1) + u"…"_s;
}

std::optional<std::uint32_t> asUint32(const nlohmann::json& value)
{
    // The library's integer test is also true for unsigned numbers, so the unsigned test has to
    // come first.
    if (value.is_number_unsigned()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range is checked before the cast because converting a double outside the target's
        // range is undefined. NaN fails both comparisons and gives nothing.
        if (d >= 0 && d < 4294967296.0) {
            return static_cast<std::uint32_t>(d);
        }
    }
    return std::nullopt;
}

} // namespace

std::int64_t clampedAppLogMinutes(std::int64_t minutes)
{
    return std::clamp(minutes, kMinAppLogMinutes, kMaxAppLogMinutes);
}

std::optional<QStringList> appLogArguments(const QString& executable, std::int64_t minutes)
{
    // The name is placed between double quotes in the predicate below, where a quote, a backslash
    // or a line break could end or change the quoted text.
    if (executable.isEmpty() || graphemeCount(executable) > kMaxExecutableNameLength ||
        containsUnsafeCharacter(executable)) {
        return std::nullopt;
    }
    // The window is limited rather than refused: 90 minutes are asked for as "60m" and 1 minute as
    // "5m".
    return QStringList{u"show"_s,
                       u"--style"_s,
                       u"ndjson"_s,
                       u"--last"_s,
                       QString::number(clampedAppLogMinutes(minutes)) + u"m"_s,
                       u"--predicate"_s,
                       u"process == \""_s + executable +
                           u"\" AND (messageType == error OR messageType == fault)"_s};
}

// Parses and filters by user only. Types are passed on as they stand, because fromEntries does the
// counting and skips those it does not know.
AppLogSummary AppLogSummary::fromNdjson(const QString& app, std::int64_t minutes,
                                        const QByteArray& ndjson, std::optional<std::uint32_t> uid)
{
    QList<Entry> entries;
    for (const auto& line : ndjson.split('\n')) {
        // A newline at the end of the output leaves an empty last piece.
        if (line.isEmpty()) {
            continue;
        }
        const auto parsed = parseJson(line);
        if (!parsed || !parsed->is_object()) {
            continue;
        }
        const auto& object = *parsed;
        const auto type = object.find("messageType");
        if (type == object.end() || !type->is_string()) {
            continue;
        }
        if (uid) {
            const auto user = object.find("userID");
            // A user id that cannot be read as a number gives an empty optional, which never
            // equals the set uid, so that entry is left out.
            if (user == object.end() || asUint32(*user) != uid) {
                continue;
            }
        }
        // A missing or non-text message does not drop the entry: it still counts as an error or a
        // fault, only without a line.
        Entry entry{QString::fromStdString(type->get<std::string>()), std::nullopt};
        if (const auto message = object.find("eventMessage");
            message != object.end() && message->is_string()) {
            entry.message = QString::fromStdString(message->get<std::string>());
        }
        entries.append(std::move(entry));
    }
    return fromEntries(app, minutes, entries);
}

AppLogSummary AppLogSummary::fromEntries(const QString& app, std::int64_t minutes,
                                         const QList<Entry>& entries)
{
    struct Group
    {
        std::int64_t count = 0;
        QString message;
    };
    AppLogSummary summary;
    summary.app = app;
    summary.minutes = clampedAppLogMinutes(minutes);
    // Maps a masked message to its index in groups. An index stays valid when the list grows and
    // moves its elements, and the list itself keeps the order of first appearance, which the hash
    // would lose.
    QHash<QString, qsizetype> groupOf;
    QList<Group> groups;
    for (const auto& entry : entries) {
        // Counting comes before the message is looked at, so errors plus faults can be more than
        // the counts of all lines together.
        const QString type = entry.messageType.toLower();
        if (type == u"error") {
            ++summary.errors;
        } else if (type == u"fault") {
            ++summary.faults;
        } else {
            continue;
        }
        const QString folded = foldedToOneLine(entry.message.value_or(QString()));
        if (folded.isEmpty()) {
            continue;
        }
        const QString key = masked(folded);
        const auto found = groupOf.constFind(key);
        if (found != groupOf.constEnd()) {
            ++groups[*found].count;
            continue;
        }
        groupOf.insert(key, groups.size());
        // The first message seen stands for its group with its own numbers: "retry 3 failed" and
        // "retry 12 failed" share the key "retry # failed" and show as "2× retry 3 failed".
        groups.append({1, folded});
    }
    // Stable: equal counts keep the order in which they first appeared.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.count > b.count; });
    // Messages are cut only after grouping, so two long ones that differ past the limit stay
    // separate lines. With fewer groups than maxLines, mid returns what there is.
    for (const auto& group : groups.mid(0, maxLines)) {
        summary.lines.append({group.count, cut(group.message)});
    }
    return summary;
}

QString AppLogSummary::summaryText() const
{
    if (errors + faults < 1) {
        return app + u": no errors or faults in the last "_s + QString::number(minutes) +
               u" minutes."_s;
    }
    QString text = app + u", last "_s + QString::number(minutes) + u" minutes: "_s +
                   QString::number(errors) + u" errors, "_s + QString::number(faults) +
                   u" faults."_s;
    // Lines can be empty although something was counted, when no entry had a message with text in
    // it.
    if (!lines.isEmpty()) {
        text += u"\nMost frequent:"_s;
        for (const auto& line : lines) {
            text += u"\n"_s + QString::number(line.count) + u"× "_s + line.message;
        }
    }
    return text;
}

nlohmann::ordered_json toJson(const AppLogSummary& summary)
{
    // The ordered kind writes members in the order they are set here, not sorted by key.
    nlohmann::ordered_json json;
    json["app"] = summary.app.toStdString();
    json["minutes"] = summary.minutes;
    json["errors"] = summary.errors;
    json["faults"] = summary.faults;
    auto lines = nlohmann::ordered_json::array();
    for (const auto& line : summary.lines) {
        nlohmann::ordered_json item;
        item["count"] = line.count;
        item["message"] = line.message.toStdString();
        lines.push_back(std::move(item));
    }
    json["lines"] = std::move(lines);
    return json;
}

Result<AppLogSummary> appLogSummaryFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    AppLogSummary summary;
    auto app = object->requiredString("app");
    if (!app) {
        return app.error();
    }
    summary.app = std::move(app).value();
    // Pairs each key with the address of the field it fills, so the three numbers share one check.
    // The first one that cannot be read ends the decoding with its error, and the partly filled
    // summary is discarded.
    for (const auto& [key, field] :
         {std::pair{"minutes", &summary.minutes}, std::pair{"errors", &summary.errors},
          std::pair{"faults", &summary.faults}}) {
        const auto number = object->requiredInt(key);
        if (!number) {
            return number.error();
        }
        *field = *number;
    }
    const auto lines = object->requiredArray("lines");
    if (!lines) {
        return lines.error();
    }
    auto decoded = lines->mapObjects<AppLogSummary::Line>(
        [](const JsonObjectReader& line) -> Result<AppLogSummary::Line> {
            const auto count = line.requiredInt("count");
            if (!count) {
                return count.error();
            }
            auto message = line.requiredString("message");
            if (!message) {
                return message.error();
            }
            return AppLogSummary::Line{*count, std::move(message).value()};
        });
    if (!decoded) {
        return decoded.error();
    }
    summary.lines = QList<AppLogSummary::Line>(decoded->begin(), decoded->end());
    return summary;
}

} // namespace olvane
