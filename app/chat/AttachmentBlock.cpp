// The attachment block at the end of a chat message.
#include "app/chat/AttachmentBlock.h"

#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Writes a machine-readable payload after a message's text and splits it off again. Writing first
// makes tags in the text inert and escapes the payload, and splitting relies on both: the first
// opening tag and the first closing tag after it are then the block's own. The budget is worked
// out beforehand from the same wrapper that writing adds.
constexpr QStringView kOpenTag = u"<olvane-diagnostics";
constexpr QStringView kCloseTag = u"</olvane-diagnostics>";
constexpr QChar kFullWidthLessThan = QChar(0xFF1C);
constexpr std::int64_t kMargin = 50;
constexpr std::int64_t kMinimum = 250;
constexpr std::int64_t kMaximum = 1500;

QString openingTag(const QString& schema)
{
    // The schema goes in unescaped, so it must hold no quote or ">": splitting ends the tag at the
    // first ">".
    return kOpenTag.toString() + u" schema=\""_s + schema + u"\">"_s;
}

/// The block around an empty payload, in scalars.
std::int64_t wrapperScalars()
{
    static const std::int64_t count = unicodeScalarCount(QString(
        u"\n\n"_s + openingTag(kFindingsSchema.toString()) + u"\n\n"_s + kCloseTag.toString()));
    return count;
}

} // namespace

QString neutralizeDiagnosticsTags(const QString& text)
{
    static constexpr QStringView kName = u"olvane-diagnostics";
    QString out = text;
    // One UTF-16 unit replaces one, so positions stay valid while the text changes.
    for (qsizetype at = out.indexOf(u'<'); at >= 0; at = out.indexOf(u'<', at + 1)) {
        qsizetype name = at + 1;
        if (name < out.size() && out.at(name) == u'/') {
            ++name;
        }
        if (QStringView(out).mid(name).startsWith(kName, Qt::CaseInsensitive)) {
            out[at] = kFullWidthLessThan;
        }
    }
    return out;
}

QString escapeBlockPayload(const QString& payload)
{
    QString out = payload;
    out.replace(u"</"_s, u"<\\/"_s);
    return out;
}

QString appendDiagnosticsBlock(const QString& text, const QString& payload, const QString& schema)
{
    return neutralizeDiagnosticsTags(text) + u"\n\n"_s + openingTag(schema) + u"\n"_s +
           escapeBlockPayload(payload) + u"\n"_s + kCloseTag.toString();
}

QString appendFindingsBlock(const QString& text, const QString& json)
{
    return appendDiagnosticsBlock(text, json, kFindingsSchema.toString());
}

DiagnosticsBudget diagnosticsBudget(const QString& text, std::int64_t total)
{
    // The findings wrapper takes 72 scalars. With a total of 500 and a text of 100, room is 328
    // and the budget 278; a text of 129 leaves 249, below the minimum, so findings are skipped.
    const std::int64_t room = total - unicodeScalarCount(text) - wrapperScalars();
    const std::int64_t available = room - kMargin;
    if (available < kMinimum) {
        return {0, true};
    }
    return {std::min(available, kMaximum), false};
}

SplitMessage splitDiagnosticsBlock(const QString& text)
{
    // Matches without the schema, so a block of any schema is found.
    const qsizetype open = text.indexOf(kOpenTag);
    if (open < 0) {
        return {text, std::nullopt};
    }
    const qsizetype tagEnd = text.indexOf(u'>', open + kOpenTag.size());
    if (tagEnd < 0) {
        return {text, std::nullopt};
    }
    const qsizetype close = text.indexOf(kCloseTag, tagEnd + 1);
    if (close < 0) {
        return {text, std::nullopt};
    }
    // Trimming removes the line breaks added around the payload; its "<\/" escapes stay for the
    // JSON reader to undo.
    return {trimmedWhitespaceAndNewlines(text.left(open)),
            trimmedWhitespaceAndNewlines(text.mid(tagEnd + 1, close - tagEnd - 1))};
}

} // namespace olvane
