// The redactor: its passes in their fixed order, run over only the lines each pass can change.
#include "app/diagnostics/redaction/Redactor.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "app/diagnostics/redaction/RedactorRules.h"
#include "base/defaults/Defaults.h"
#include "base/json/JsonReader.h"
#include "base/log/Logger.h"
#include "base/text/TextUnits.h"

#include <QCryptographicHash>
#include <QUuid>

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {

using redaction::Rule;
using redaction::Scope;
namespace LineFlag = redaction::LineFlag;

namespace {

const Logger& redactionLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"redaction"_s);
    return logger;
}

struct KindName
{
    RedactionKind kind;
    QStringView raw;
};

constexpr KindName kKindNames[] = {
    {RedactionKind::serial, u"serial"},     {RedactionKind::hostname, u"hostname"},
    {RedactionKind::username, u"username"}, {RedactionKind::name, u"name"},
    {RedactionKind::email, u"email"},       {RedactionKind::mac, u"mac"},
    {RedactionKind::ipv4, u"ipv4"},         {RedactionKind::ipv6, u"ipv6"},
    {RedactionKind::ssid, u"ssid"},         {RedactionKind::token, u"token"},
    {RedactionKind::secret, u"secret"},
};

// Every regular-expression metacharacter escaped, so that a literal matches only itself.
QString escapedLiteral(const QString& literal)
{
    QString escaped;
    escaped.reserve(literal.size() * 2);
    for (const QChar c : literal) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                           (u >= u'0' && u <= u'9') || u >= 128;
        if (!plain) {
            escaped += u'\\';
        }
        escaped += c;
    }
    return escaped;
}

} // namespace

// ---- the prepared passes of one redactor ------------------------------------------------------

namespace {

/// One literal of a literal pass, compiled once for the redactor.
struct Literal
{
    RedactionKind kind = RedactionKind::secret;
    Regex regex;
    QString replacement;
    /// The literal's case folding when it is all ASCII: lines without it (in any ASCII case) and
    /// without fold-special characters cannot hold the literal.
    std::optional<QString> asciiFold;
    /// Literals with a line break cannot be matched line by line.
    bool spansLines = false;
    /// The literal's bit in LineScan::literals.
    int hintIndex = 0;
    /// Whether an all-ASCII text may be searched for it without the engine: the literal is all
    /// ASCII (its folding is then its lower case) and the engine runs without special limits.
    bool byHand = false;
};

/// One pass of the fixed order: a pattern rule or a literal.
using Step = std::variant<const Rule*, Literal>;

RedactionKind kindOf(const Step& step)
{
    if (const Rule* const* rule = std::get_if<const Rule*>(&step)) {
        return (*rule)->kind;
    }
    return std::get<Literal>(step).kind;
}

} // namespace

struct Redactor::Prepared
{
    QList<Step> steps;
    /// Set when a literal could not be compiled: the texts it should be searched for are withheld.
    std::optional<RedactionKind> brokenLiteral;
    redaction::ScanTables scanTables;
    int literalCount = 0;
};

namespace {

// Duplicates dropped, literals under 3 characters skipped, longest first so that a literal
// that contains another is replaced whole.
QStringList orderedLiterals(const QStringList& literals)
{
    QStringList unique;
    for (const QString& literal : literals) {
        if (!unique.contains(literal) && graphemeCount(literal) >= 3) {
            unique.append(literal);
        }
    }
    std::stable_sort(unique.begin(), unique.end(), [](const QString& a, const QString& b) {
        return graphemeCount(a) > graphemeCount(b);
    });
    return unique;
}

void addLiteralPass(Redactor::Prepared& prepared, const QStringList& literals, RedactionKind kind,
                    const std::function<QString(const QString&)>& replacementFor,
                    const RegexLimits& limits)
{
    for (const QString& literal : orderedLiterals(literals)) {
        Regex regex(u"(?<![A-Za-z0-9])"_s + escapedLiteral(literal) + u"(?![A-Za-z0-9])"_s,
                    Regex::Option::CaseInsensitive, limits);
        if (!regex.isValid()) {
            // Skipping it would let the serial or name it stands for through unchanged.
            redactionLog().error("literal of kind %1 cannot be searched for (%2); every text will "
                                 "be withheld",
                                 pub(toString(kind)), pub(regex.errorString()));
            if (!prepared.brokenLiteral) {
                prepared.brokenLiteral = kind;
            }
            continue;
        }
        const bool ascii = std::all_of(literal.cbegin(), literal.cend(),
                                       [](QChar c) { return c.unicode() < 128; });
        Literal step{kind,
                     regex,
                     replacementFor(literal),
                     redaction::asciiFold(literal),
                     literal.contains(u'\n'),
                     prepared.literalCount++,
                     ascii && limits == RegexLimits{}};
        if (step.asciiFold) {
            prepared.scanTables.addLiteral(*step.asciiFold, step.hintIndex);
        }
        prepared.steps.append(std::move(step));
    }
}

QStringList firstNamePossessives(const QStringList& fullNames)
{
    QStringList possessives;
    for (const QString& fullName : fullNames) {
        const QStringList pieces = fullName.split(u' ', Qt::SkipEmptyParts);
        if (pieces.isEmpty() || graphemeCount(pieces.first()) <= 2) {
            continue;
        }
        possessives.append(pieces.first() + u"'s"_s);
        possessives.append(pieces.first() + u"\u2019s"_s);
    }
    return possessives;
}

std::shared_ptr<const Redactor::Prepared> prepare(const Redactor& redactor,
                                                  const RegexLimits& literalLimits = {})
{
    auto prepared = std::make_shared<Redactor::Prepared>();
    const RedactionContext& context = redactor.context();
    for (const Rule& rule : redaction::secretAndIdentityRules()) {
        prepared->steps.append(&rule);
    }
    addLiteralPass(
        *prepared, context.ssids, RedactionKind::ssid,
        [&redactor](const QString& ssid) { return redactor.ssidToken(ssid); }, literalLimits);
    const auto fixed = [](QString marker) { return [marker](const QString&) { return marker; }; };
    addLiteralPass(*prepared, context.serials, RedactionKind::serial, fixed(u"<serial>"_s),
                   literalLimits);
    addLiteralPass(*prepared, context.hostnames, RedactionKind::hostname, fixed(u"<hostname>"_s),
                   literalLimits);
    addLiteralPass(*prepared, context.fullNames, RedactionKind::name, fixed(u"<name>"_s),
                   literalLimits);
    addLiteralPass(*prepared, firstNamePossessives(context.fullNames), RedactionKind::name,
                   fixed(u"<name>'s"_s), literalLimits);
    prepared->steps.append(&redaction::possessiveNameRule());
    for (const Rule& rule : redaction::identifierRules(redactor.keepsPrivateAddresses())) {
        prepared->steps.append(&rule);
    }
    addLiteralPass(*prepared, context.usernames, RedactionKind::username, fixed(u"<user>"_s),
                   literalLimits);
    return prepared;
}

// ---- applying one pass to one text ------------------------------------------------------------

/// A pass the pattern engine gave up on, and the kind it was looking for.
struct StepFailure
{
    RedactionKind kind;
    Error error;
};

/// One replacement of a pass: the span [start, end) of the text it searched and its new text.
struct Replacement
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

/// Sorted, disjoint spans [start, end) of a text.
using Spans = QList<std::pair<qsizetype, qsizetype>>;

/// The replacements of one pass over a text, in order; empty when it changes nothing.
using StepFinding = std::variant<QList<Replacement>, StepFailure>;

/// Whether [start, end) lies inside one of the sorted, disjoint spans, advancing `next` past
/// spans that end before `start`.
bool inside(const Spans& spans, qsizetype& next, qsizetype start, qsizetype end)
{
    while (next < spans.size() && spans.at(next).second <= start) {
        ++next;
    }
    return next < spans.size() && spans.at(next).first <= start && end <= spans.at(next).second;
}

/// Whether a pass may take the shortcuts that leave its result unchanged (the yardstick takes
/// none).
enum class Shortcuts { take, skip };

/// The spans of the markers earlier passes wrote, by hand or (for the yardstick) by the pattern.
Result<Spans> markerSpans(const QString& text, Shortcuts shortcuts)
{
    if (shortcuts == Shortcuts::take) {
        return redaction::markerSpans(text);
    }
    const Result<QList<RegexMatch>> markers = redaction::markerPattern().findAll(text);
    if (!markers) {
        return markers.error();
    }
    Spans spans;
    spans.reserve(markers->size());
    for (const RegexMatch& marker : *markers) {
        spans.append({marker.start, marker.end()});
    }
    return spans;
}

/// The written markers of the lines that matches fall in, found a line at a time as matches come
/// in text order. No marker holds a line break, so a line's markers are those the whole text's
/// scan finds there; lines without a match are never scanned.
class LineMarkers
{
public:
    explicit LineMarkers(QStringView text)
        : m_text(text)
    {}

    /// Whether [start, end) lies inside one marker.
    bool holds(qsizetype start, qsizetype end)
    {
        if (start > m_lineEnd) {
            // Matches come in text order: the line is found forwards from the last one's end,
            // with the library's vector search, not back from the match.
            qsizetype lineStart = m_lineEnd + 1;
            qsizetype lineEnd = m_text.indexOf(u'\n', lineStart);
            while (lineEnd >= 0 && lineEnd < start) {
                lineStart = lineEnd + 1;
                lineEnd = m_text.indexOf(u'\n', lineStart);
            }
            m_lineStart = lineStart;
            m_lineEnd = lineEnd < 0 ? m_text.size() : lineEnd;
            redaction::markerSpans(m_text.mid(m_lineStart, m_lineEnd - m_lineStart), m_spans);
            m_next = 0;
        } else if (start < m_lineStart) {
            m_lineStart = start == 0 ? 0 : m_text.lastIndexOf(u'\n', start - 1) + 1;
            m_lineEnd = m_text.indexOf(u'\n', start);
            if (m_lineEnd < 0) {
                m_lineEnd = m_text.size();
            }
            redaction::markerSpans(m_text.mid(m_lineStart, m_lineEnd - m_lineStart), m_spans);
            m_next = 0;
        }
        return inside(m_spans, m_next, start - m_lineStart, end - m_lineStart);
    }

private:
    QStringView m_text;
    qsizetype m_lineStart = 0;
    qsizetype m_lineEnd = -1;
    Spans m_spans;
    qsizetype m_next = 0;
};

/// Whether every code unit is ASCII: a reduction without an early exit, which the compiler turns
/// into vector instructions, as every character of the candidate lines passes here.
bool isAllAscii(QStringView text)
{
    const char16_t* const units = text.utf16();
    char16_t bits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        bits |= units[i];
    }
    return bits < 128;
}

/// The rule's matches, found by its hand-written matcher where the text is all ASCII. A rule
/// bound to lines has each line that is not searched by the pattern on its own, which it may as
/// its matches never cross a line break; any other rule needs the whole text in ASCII.
Result<QList<RegexMatch>> findByHand(const Rule& rule, const QString& text)
{
    QList<RegexMatch> found;
    if (rule.scope != Scope::line) {
        if (!isAllAscii(text)) {
            return rule.regex.get().findAll(text);
        }
        rule.asciiFind(text, 0, text.size(), found);
        return found;
    }
    const qsizetype n = text.size();
    for (qsizetype from = 0; from <= n;) {
        qsizetype to = text.indexOf(u'\n', from);
        if (to < 0) {
            to = n;
        }
        if (isAllAscii(QStringView(text).mid(from, to - from))) {
            rule.asciiFind(text, from, to, found);
        } else {
            // The rewrite keeps the pattern linear on long runs, as on the path without hands.
            QString lineText = text.mid(from, to - from);
            if (std::optional<QString> rewritten =
                    rule.rewrite ? rule.rewrite(lineText) : std::nullopt) {
                lineText = std::move(*rewritten);
            }
            const Result<QList<RegexMatch>> line = rule.regex.get().findAll(lineText);
            if (!line) {
                return line.error();
            }
            for (RegexMatch match : *line) {
                match.start += from;
                for (std::optional<RegexCapture>& group : match.groups) {
                    if (group) {
                        group->start += from;
                    }
                }
                found.append(std::move(match));
            }
        }
        from = to + 1;
    }
    return found;
}

StepFinding findRule(const Rule& rule, const QString& text, Shortcuts shortcuts)
{
    const bool byHand = rule.asciiFind && shortcuts == Shortcuts::take;
    std::optional<QString> rewritten;
    if (rule.rewrite && shortcuts == Shortcuts::take && !byHand) {
        rewritten = rule.rewrite(text);
    }
    // Matches come from the rewritten text, replacements go into `text`: both are as long.
    const Result<QList<RegexMatch>> found =
        byHand ? findByHand(rule, text) : rule.regex.get().findAll(rewritten ? *rewritten : text);
    if (!found) {
        return StepFailure{rule.kind, found.error()};
    }
    QList<Replacement> replacements;
    if (found->isEmpty()) {
        return replacements;
    }
    // What an earlier redaction wrote is never matched again ("fe80::<link-local>" stays as it
    // is), so redacting a redacted text changes nothing.
    Spans markers;
    if (shortcuts == Shortcuts::skip) {
        Result<Spans> all = markerSpans(text, shortcuts);
        if (!all) {
            return StepFailure{rule.kind, all.error()};
        }
        markers = std::move(*all);
    }
    LineMarkers lineMarkers(text);
    qsizetype nextMarker = 0;
    for (const RegexMatch& match : *found) {
        if (shortcuts == Shortcuts::skip ? inside(markers, nextMarker, match.start, match.end())
                                         : lineMarkers.holds(match.start, match.end())) {
            continue;
        }
        std::optional<QString> replacement = rule.transform(match, rule.keepsPrivateAddresses);
        if (replacement && *replacement != match.text) {
            replacements.append(Replacement{match.start, match.end(), std::move(*replacement)});
        }
    }
    return replacements;
}

// Whether [start, end) overlaps any of the sorted, disjoint spans, advancing `next` past spans
// that end before `start`.
bool overlaps(const Spans& spans, qsizetype& next, qsizetype start, qsizetype end)
{
    while (next < spans.size() && spans.at(next).second <= start) {
        ++next;
    }
    return next < spans.size() && spans.at(next).first < end;
}

/// The spans the literal's pattern finds in an all-ASCII text: `folded` in any ASCII case, with
/// no letter or digit right before or after it, leftmost first and without overlaps.
Spans asciiLiteralSpans(QStringView text, QStringView folded)
{
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const auto isAlnum = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    Spans spans;
    const qsizetype m = folded.size();
    const qsizetype n = text.size();
    const char16_t* const units = text.utf16();
    const char16_t* const needle = folded.utf16();
    for (qsizetype i = 0; i + m <= n;) {
        qsizetype j = 0;
        while (j < m && lower(units[i + j]) == needle[j]) {
            ++j;
        }
        if (j == m && (i == 0 || !isAlnum(units[i - 1])) &&
            (i + m == n || !isAlnum(units[i + m]))) {
            spans.append({i, i + m});
            i += m;
        } else {
            ++i;
        }
    }
    return spans;
}

StepFinding findLiteral(const Literal& literal, const QString& text, Shortcuts shortcuts)
{
    Spans found;
    if (literal.byHand && shortcuts == Shortcuts::take && isAllAscii(text)) {
        found = asciiLiteralSpans(text, *literal.asciiFold);
    } else {
        const Result<QList<RegexMatch>> matches = literal.regex.findAll(text);
        if (!matches) {
            return StepFailure{literal.kind, matches.error()};
        }
        found.reserve(matches->size());
        for (const RegexMatch& match : *matches) {
            found.append({match.start, match.end()});
        }
    }
    QList<Replacement> replacements;
    if (found.isEmpty()) {
        return replacements;
    }
    // A marker or token an earlier pass wrote is not the literal, even when it reads like it:
    // a login name "user" must leave "<user>" alone.
    const Result<Spans> markers = markerSpans(text, shortcuts);
    if (!markers) {
        return StepFailure{literal.kind, markers.error()};
    }
    qsizetype nextMarker = 0;
    for (const auto& [start, end] : found) {
        if (!overlaps(*markers, nextMarker, start, end)) {
            replacements.append(Replacement{start, end, literal.replacement});
        }
    }
    return replacements;
}

/// Finds a pass's replacements and counts them under its kind.
StepFinding findStep(const Step& step, const QString& text, RedactionReport& report,
                     Shortcuts shortcuts)
{
    StepFinding finding = std::holds_alternative<const Rule*>(step)
                              ? findRule(*std::get<const Rule*>(step), text, shortcuts)
                              : findLiteral(std::get<Literal>(step), text, shortcuts);
    if (const auto* replacements = std::get_if<QList<Replacement>>(&finding)) {
        report.record(kindOf(step), replacements->size());
    }
    return finding;
}

// Front to back into a new text: the same result as replacing back to front in place, with every
// match read from the text as it was before the pass. Replacements are relative to `offset`.
QString applied(QStringView text, const Replacement* first, const Replacement* last,
                qsizetype offset = 0)
{
    qsizetype size = text.size();
    for (const Replacement* replacement = first; replacement != last; ++replacement) {
        size += replacement->text.size() - (replacement->end - replacement->start);
    }
    QString out;
    out.reserve(size);
    qsizetype copied = 0;
    for (const Replacement* replacement = first; replacement != last; ++replacement) {
        out += text.mid(copied, replacement->start - offset - copied);
        out += replacement->text;
        copied = replacement->end - offset;
    }
    out += text.mid(copied);
    return out;
}

QString applied(QStringView text, const QList<Replacement>& replacements, qsizetype offset = 0)
{
    return applied(text, replacements.constData(), replacements.constData() + replacements.size(),
                   offset);
}

/// The new text, or nothing when the pass changed nothing.
using StepOutcome = std::variant<std::optional<QString>, StepFailure>;

StepOutcome applyStep(const Step& step, const QString& text, RedactionReport& report,
                      Shortcuts shortcuts)
{
    StepFinding finding = findStep(step, text, report, shortcuts);
    if (StepFailure* failure = std::get_if<StepFailure>(&finding)) {
        return std::move(*failure);
    }
    const auto& replacements = std::get<QList<Replacement>>(finding);
    if (replacements.isEmpty()) {
        return std::optional<QString>();
    }
    return std::optional<QString>(applied(text, replacements));
}

// ---- the yardstick: every pass over the whole text --------------------------------------------

/// The redacted text, or the pass that failed.
using Redacted = std::variant<QString, StepFailure>;

Redacted runWhole(const Redactor::Prepared& prepared, QString text, RedactionReport& report)
{
    for (const Step& step : prepared.steps) {
        StepOutcome outcome = applyStep(step, text, report, Shortcuts::skip);
        if (StepFailure* failure = std::get_if<StepFailure>(&outcome)) {
            return std::move(*failure);
        }
        if (auto& changed = std::get<std::optional<QString>>(outcome)) {
            text = std::move(*changed);
        }
    }
    return text;
}

// ---- the fast path: lines, their flags, and each pass over its candidate lines only -----------
//
// A line break is a safe cut for every pattern but two: no other pattern can match a "\n" or
// look past one differently from the start or end of a text. So lines that a pass can change are
// joined with "\n", matched together in one engine call and split again; lines that it cannot
// change are not looked at. The bearer and key-value rules, whose blanks and quoted values may
// span lines, run on windows of whole lines around their key words.

class LineTable
{
public:
    /// Lines refer to `text` until they change: `text` must outlive the table.
    LineTable(const QString& text, const redaction::ScanTables& tables)
        : m_tables(tables)
    {
        const QStringView view(text);
        // Sized for lines of a typical log up front: a text of many short lines would otherwise
        // spend its time growing them, and counting its line breaks first is one more pass.
        const qsizetype lines = view.size() / 64 + 1;
        m_lines.reserve(lines);
        m_scans.reserve(lines);
        m_flags.reserve(std::size_t(lines));
        m_literals.reserve(std::size_t(lines));
        for (qsizetype start = 0;;) {
            const qsizetype end = view.indexOf(u'\n', start);
            const qsizetype length = (end < 0 ? view.size() : end) - start;
            m_lines.append(QString::fromRawData(text.constData() + start, length));
            m_scans.append(redaction::scanLine(m_lines.last(), m_tables));
            m_flags.push_back(m_scans.last().flags);
            m_literals.push_back(m_scans.last().literals);
            if (end < 0) {
                break;
            }
            start = end + 1;
        }
        m_changedBy.assign(std::size_t(m_lines.size()), kUnchanged);
    }

    qsizetype size() const { return m_lines.size(); }
    const QString& line(qsizetype i) const { return m_lines.at(i); }
    quint32 flags(qsizetype i) const { return m_flags[std::size_t(i)]; }
    quint64 literals(qsizetype i) const { return m_literals[std::size_t(i)]; }
    bool changed() const { return m_changed; }
    QString text() const { return m_lines.join(u'\n'); }

    /// Starts another pass over the table. After the first, a line-bound step needs to search
    /// only a line that changed since that step searched it in the previous pass: by that step or
    /// a later one then, or by an earlier step of this pass. Every other line is exactly what the
    /// step already searched and found nothing more in.
    void beginPass()
    {
        m_previous =
            std::exchange(m_changedBy, std::vector<int>(std::size_t(m_lines.size()), kUnchanged));
        m_restricted = m_passes > 0 && !m_reshaped;
        m_reshaped = false;
        m_changedInPass = false;
        ++m_passes;
    }
    /// The step (its index in the pass) about to run.
    void beginStep(int step) { m_step = step; }
    bool changedInPass() const { return m_changedInPass; }
    /// Whether the running line-bound step must search the line.
    bool live(qsizetype i) const
    {
        return !m_restricted || m_previous[std::size_t(i)] >= m_step ||
               m_changedBy[std::size_t(i)] != kUnchanged;
    }

    void setLine(qsizetype i, QString line)
    {
        const QString& before = m_lines.at(i);
        if (line == before) {
            return;
        }
        // A replacement leaves the line before it as it was: the scan resumes there.
        const qsizetype common = std::min(line.size(), before.size());
        const QChar* const a = line.constData();
        const QChar* const b = before.constData();
        const qsizetype unchanged = std::mismatch(a, a + common, b).first - a;
        m_scans[i] = redaction::rescanLine(line, m_tables, m_scans.at(i), unchanged);
        m_flags[std::size_t(i)] = m_scans.at(i).flags;
        m_literals[std::size_t(i)] = m_scans.at(i).literals;
        m_lines[i] = std::move(line);
        m_changedBy[std::size_t(i)] = m_step;
        m_changed = true;
        m_changedInPass = true;
    }

    /// Replaces lines [first, last] by `lines`, which may be more or fewer.
    void replaceLines(qsizetype first, qsizetype last, const QStringList& lines)
    {
        const qsizetype count = last - first + 1;
        if (lines.size() == count) {
            for (qsizetype i = 0; i < count; ++i) {
                setLine(first + i, lines.at(i));
            }
            return;
        }
        m_lines.remove(first, count);
        m_scans.remove(first, count);
        m_flags.erase(m_flags.begin() + first, m_flags.begin() + first + count);
        m_literals.erase(m_literals.begin() + first, m_literals.begin() + first + count);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            m_lines.insert(first + i, lines.at(i));
            m_scans.insert(first + i, redaction::scanLine(lines.at(i), m_tables));
            m_flags.insert(m_flags.begin() + first + i, m_scans.at(first + i).flags);
            m_literals.insert(m_literals.begin() + first + i, m_scans.at(first + i).literals);
        }
        // Line numbers moved: the rest of this pass and the next one search every line.
        m_changedBy.assign(std::size_t(m_lines.size()), m_step);
        m_restricted = false;
        m_reshaped = true;
        m_changed = true;
        m_changedInPass = true;
    }

    /// Appends lines [first, last] to `out`, joined by "\n".
    void appendJoined(qsizetype first, qsizetype last, QString& out) const
    {
        for (qsizetype i = first; i <= last; ++i) {
            if (i > first) {
                out += u'\n';
            }
            out += m_lines.at(i);
        }
    }

private:
    const redaction::ScanTables& m_tables;
    QStringList m_lines;
    QList<redaction::LineScan> m_scans;
    /// The flags and literal bits of the scans again, side by side: every step reads them for
    /// every line, and a whole scan with its resume points is several cache lines.
    std::vector<quint32> m_flags;
    std::vector<quint64> m_literals;
    static constexpr int kUnchanged = -1;
    /// Per line, the last step that changed it in this pass, and in the one before.
    std::vector<int> m_changedBy;
    std::vector<int> m_previous;
    int m_step = 0;
    int m_passes = 0;
    bool m_restricted = false;
    bool m_reshaped = false;
    bool m_changed = false;
    bool m_changedInPass = false;
};

/// A position in the line table.
struct LinePos
{
    qsizetype line = 0;
    qsizetype offset = 0;
};

bool isWhiteSpace(QChar c)
{
    // Qt's space set is Unicode's White_Space, which the pattern engine's \s matches.
    return c.isSpace();
}

// Skips blanks from `p`, across line breaks; stops at the first other character or the end.
LinePos skipBlanks(const LineTable& table, LinePos p)
{
    for (;;) {
        const QString& line = table.line(p.line);
        while (p.offset < line.size() && isWhiteSpace(line.at(p.offset))) {
            ++p.offset;
        }
        if (p.offset < line.size() || p.line + 1 >= table.size()) {
            return p;
        }
        p = LinePos{p.line + 1, 0}; // the "\n" between them is a blank too
    }
}

// The last line a quoted value opening at `p` can reach: the line of its closing quote, which
// may stand on a later line; without one the value is a plain run on its own line.
qsizetype lastLineOfQuoted(const LineTable& table, LinePos p, QChar quote)
{
    qsizetype offset = p.offset + 1;
    for (qsizetype line = p.line; line < table.size(); ++line, offset = 0) {
        if (table.line(line).indexOf(quote, offset) >= 0) {
            return line;
        }
    }
    return p.line;
}

using Window = std::pair<qsizetype, qsizetype>; // first and last line

// The lines a bearer match from each "bearer" in a candidate line can reach.
QList<Window> bearerWindows(const LineTable& table)
{
    QList<Window> windows;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (!(table.flags(i) & LineFlag::bearer)) {
            continue;
        }
        for (const qsizetype start : redaction::bearerStarts(table.line(i))) {
            const LinePos token = skipBlanks(table, LinePos{i, start + 6});
            windows.append({i, token.line}); // the token itself never crosses a line
        }
    }
    return windows;
}

// The lines a key-value match from each key word in a candidate line can reach.
QList<Window> keyValueWindows(const LineTable& table)
{
    QList<Window> windows;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const quint32 flags = table.flags(i);
        if (flags & LineFlag::foldSpecial) {
            // A key word may be spelled through a character that folds to ASCII: take every line
            // from here on rather than reason about where it ends.
            windows.append({i, table.size() - 1});
            break;
        }
        if (!(flags & LineFlag::secretWord)) {
            continue;
        }
        for (const qsizetype end : redaction::secretWordEnds(table.line(i))) {
            LinePos p = skipBlanks(table, LinePos{i, end});
            const QString& separatorLine = table.line(p.line);
            if (p.offset >= separatorLine.size() ||
                (separatorLine.at(p.offset) != u':' && separatorLine.at(p.offset) != u'=')) {
                continue; // no separator: no match can start at this word
            }
            ++p.offset;
            p = skipBlanks(table, p);
            const QString& valueLine = table.line(p.line);
            if (p.offset >= valueLine.size()) {
                windows.append({i, p.line});
                continue;
            }
            const QChar first = valueLine.at(p.offset);
            const qsizetype last =
                (first == u'"' || first == u'\'') ? lastLineOfQuoted(table, p, first) : p.line;
            windows.append({i, last});
        }
    }
    return windows;
}

QList<Window> merged(QList<Window> windows)
{
    std::sort(windows.begin(), windows.end());
    QList<Window> out;
    for (const Window& w : windows) {
        if (!out.isEmpty() && w.first <= out.last().second) {
            out.last().second = std::max(out.last().second, w.second);
        } else {
            out.append(w);
        }
    }
    return out;
}

std::optional<StepFailure> runOnWindows(const Step& step, LineTable& table,
                                        const QList<Window>& windows, RedactionReport& report)
{
    // All windows in one engine call, in text order and joined by "\n". No match can run from
    // one window into the next: each window ends where the furthest match from its key words
    // can end, a match that would run past the last line only happens in the last window, and
    // an unclosed quote stays unclosed since later windows come from later text.
    QList<Window> ordered = merged(windows);
    // A window's matches depend on its own lines alone: after the first pass, one in which no
    // line changed since this step searched it holds nothing more to find.
    ordered.removeIf([&table](const Window& window) {
        for (qsizetype i = window.first; i <= window.second; ++i) {
            if (table.live(i)) {
                return false;
            }
        }
        return true;
    });
    if (ordered.isEmpty()) {
        return std::nullopt;
    }
    qsizetype length = 0;
    for (const Window& window : ordered) {
        for (qsizetype i = window.first; i <= window.second; ++i) {
            length += table.line(i).size() + 1;
        }
    }
    QString joined;
    joined.reserve(length);
    QList<qsizetype> starts;
    starts.reserve(ordered.size());
    for (const Window& window : ordered) {
        if (!starts.isEmpty()) {
            joined += u'\n';
        }
        starts.append(joined.size());
        table.appendJoined(window.first, window.second, joined);
    }
    StepFinding finding = findStep(step, joined, report, Shortcuts::take);
    if (StepFailure* failure = std::get_if<StepFailure>(&finding)) {
        return std::move(*failure);
    }
    const auto& replacements = std::get<QList<Replacement>>(finding);
    // Back to front, so that a window whose line count changes leaves the others in place.
    qsizetype next = replacements.size();
    for (qsizetype w = ordered.size() - 1; w >= 0 && next > 0; --w) {
        qsizetype first = next;
        while (first > 0 && replacements.at(first - 1).start >= starts.at(w)) {
            --first;
        }
        if (first == next) {
            continue;
        }
        const Replacement* const own = replacements.constData() + first;
        const Replacement* const ownEnd = replacements.constData() + next;
        const auto breaksLine = [&joined](const Replacement& r) {
            return QStringView(joined).mid(r.start, r.end - r.start).contains(u'\n') ||
                   r.text.contains(u'\n');
        };
        if (std::none_of(own, ownEnd, breaksLine)) {
            // The window keeps its lines: rewrite only those a replacement falls in.
            qsizetype line = ordered.at(w).first;
            qsizetype lineStart = starts.at(w);
            for (const Replacement* r = own; r != ownEnd;) {
                qsizetype lineEnd = lineStart + table.line(line).size();
                while (r->start > lineEnd) {
                    lineStart = lineEnd + 1;
                    lineEnd = lineStart + table.line(++line).size();
                }
                const Replacement* last = r;
                while (last != ownEnd && last->start <= lineEnd) {
                    ++last;
                }
                table.setLine(line, applied(QStringView(joined).mid(lineStart, lineEnd - lineStart),
                                            r, last, lineStart));
                r = last;
                lineStart = lineEnd + 1;
                ++line;
            }
        } else {
            const qsizetype end = w + 1 < starts.size() ? starts.at(w + 1) - 1 : joined.size();
            const QString text = applied(QStringView(joined).mid(starts.at(w), end - starts.at(w)),
                                         own, ownEnd, starts.at(w));
            table.replaceLines(ordered.at(w).first, ordered.at(w).second, text.split(u'\n'));
        }
        next = first;
    }
    return std::nullopt;
}

// Runs a line-bound pass once over the candidate lines joined by "\n", then rewrites only the
// lines its replacements fall in: most candidate lines change nothing.
std::optional<StepFailure> runOnLines(const Step& step, LineTable& table,
                                      const QList<qsizetype>& candidates, RedactionReport& report)
{
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    QString joined;
    std::vector<qsizetype> starts; // where each candidate line starts in `joined`
    starts.reserve(std::size_t(candidates.size()));
    if (candidates.size() == 1) {
        joined = table.line(candidates.first());
        starts.push_back(0);
    } else {
        qsizetype length = candidates.size();
        for (const qsizetype i : candidates) {
            length += table.line(i).size();
        }
        joined.reserve(length);
        for (qsizetype j = 0; j < candidates.size(); ++j) {
            if (j > 0) {
                joined += u'\n';
            }
            starts.push_back(joined.size());
            joined += table.line(candidates.at(j));
        }
    }
    StepFinding finding = findStep(step, joined, report, Shortcuts::take);
    if (StepFailure* failure = std::get_if<StepFailure>(&finding)) {
        return std::move(*failure);
    }
    const auto& replacements = std::get<QList<Replacement>>(finding);
    const Replacement* const all = replacements.constData();
    std::size_t line = 0;
    for (qsizetype r = 0; r < replacements.size();) {
        while (line + 1 < starts.size() && starts[line + 1] <= all[r].start) {
            ++line;
        }
        const qsizetype lineStart = starts[line];
        const qsizetype lineEnd = lineStart + table.line(candidates.at(qsizetype(line))).size();
        qsizetype last = r;
        for (; last < replacements.size() && all[last].start <= lineEnd; ++last) {
            if (all[last].end > lineEnd || all[last].text.contains(u'\n')) {
                // No line-bound pass writes or removes a line break; if one did, fail closed.
                return StepFailure{kindOf(step),
                                   Error{u"redaction.lineMismatch"_s,
                                         u"a line-bound pass changed the line count"_s}};
            }
        }
        table.setLine(candidates.at(qsizetype(line)),
                      applied(QStringView(joined).mid(lineStart, lineEnd - lineStart), all + r,
                              all + last, lineStart));
        r = last;
    }
    return std::nullopt;
}

// The e-mail rule on exactly the spans its matches take, so that a long run of local-part
// characters before an "@" without a domain costs linear time and not a retry per start.
std::optional<StepFailure> runEmail(const Step& step, LineTable& table, RedactionReport& report)
{
    struct Span
    {
        qsizetype line;
        qsizetype start;
        qsizetype end;
    };
    QList<Span> spans;
    QString joined;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (!(table.flags(i) & LineFlag::at) || !table.live(i)) {
            continue;
        }
        for (const auto& [start, end] : redaction::emailSpans(table.line(i))) {
            if (!spans.isEmpty()) {
                joined += u'\n';
            }
            joined += QStringView(table.line(i)).mid(start, end - start);
            spans.append(Span{i, start, end});
        }
    }
    if (spans.isEmpty()) {
        return std::nullopt;
    }
    StepOutcome outcome = applyStep(step, joined, report, Shortcuts::take);
    if (StepFailure* failure = std::get_if<StepFailure>(&outcome)) {
        return std::move(*failure);
    }
    const auto& changed = std::get<std::optional<QString>>(outcome);
    if (!changed) {
        return std::nullopt;
    }
    const QStringList pieces = changed->split(u'\n');
    if (pieces.size() != spans.size()) {
        return StepFailure{kindOf(step), Error{u"redaction.lineMismatch"_s,
                                               u"the e-mail pass changed the span count"_s}};
    }
    // Back to front within each line, so earlier offsets stay valid.
    for (qsizetype j = spans.size() - 1; j >= 0;) {
        const qsizetype line = spans.at(j).line;
        QString text = table.line(line);
        for (; j >= 0 && spans.at(j).line == line; --j) {
            const Span& span = spans.at(j);
            text.replace(span.start, span.end - span.start, pieces.at(j));
        }
        table.setLine(line, std::move(text));
    }
    return std::nullopt;
}

QList<qsizetype> candidateLines(const LineTable& table, const Literal& literal)
{
    QList<qsizetype> lines;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (!table.live(i)) {
            continue;
        }
        const quint32 flags = table.flags(i);
        bool candidate = false;
        if (literal.asciiFold) {
            const quint64 bit = quint64(1) << std::min(literal.hintIndex, 63);
            candidate = (flags & LineFlag::foldSpecial) ||
                        ((table.literals(i) & bit) &&
                         redaction::containsAsciiFold(table.line(i), *literal.asciiFold));
        } else {
            // A literal that keeps a non-ASCII character after folding matches only there.
            candidate = flags & LineFlag::nonAscii;
        }
        if (candidate) {
            lines.append(i);
        }
    }
    return lines;
}

QList<qsizetype> candidateLines(const LineTable& table, quint32 mask)
{
    QList<qsizetype> lines;
    for (qsizetype i = 0; i < table.size(); ++i) {
        if ((table.flags(i) & mask) && table.live(i)) {
            lines.append(i);
        }
    }
    return lines;
}

/// Passes over a text at most; a pass puts a marker in for every change, so a few always settle.
constexpr int kMaxPasses = 4;

// `text` must outlive the table, whose unchanged lines point into it. Runs up to `passes` passes,
// until one changes nothing.
Redacted runFast(const Redactor::Prepared& prepared, const QString& text, RedactionReport& report,
                 int passes)
{
    LineTable table(text, prepared.scanTables);
    for (int pass = 0; pass < passes; ++pass) {
        table.beginPass();
        for (qsizetype index = 0; index < prepared.steps.size(); ++index) {
            const Step& step = prepared.steps.at(index);
            table.beginStep(int(index));
            std::optional<StepFailure> failure;
            if (const Literal* literal = std::get_if<Literal>(&step)) {
                if (literal->spansLines) {
                    failure = runOnWindows(step, table, {{0, table.size() - 1}}, report);
                } else {
                    failure = runOnLines(step, table, candidateLines(table, *literal), report);
                }
            } else {
                const Rule& rule = *std::get<const Rule*>(step);
                switch (rule.scope) {
                case Scope::line:
                    failure = runOnLines(step, table, candidateLines(table, rule.lineMask), report);
                    break;
                case Scope::bearer:
                    failure = runOnWindows(step, table, bearerWindows(table), report);
                    break;
                case Scope::keyValue:
                    failure = runOnWindows(step, table, keyValueWindows(table), report);
                    break;
                case Scope::email:
                    failure = runEmail(step, table, report);
                    break;
                }
            }
            if (failure) {
                return std::move(*failure);
            }
        }
        if (!table.changedInPass()) {
            break;
        }
    }
    return table.changed() ? table.text() : text;
}

} // namespace

// ---- RedactionKind and RedactionReport --------------------------------------------------------

QString toString(RedactionKind kind)
{
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            return entry.raw.toString();
        }
    }
    return {};
}

std::optional<RedactionKind> redactionKindFromString(const QString& raw)
{
    for (const KindName& entry : kKindNames) {
        if (entry.raw == raw) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

const QList<RedactionKind>& allRedactionKinds()
{
    static const QList<RedactionKind> kinds = [] {
        QList<RedactionKind> all;
        for (const KindName& entry : kKindNames) {
            all.append(entry.kind);
        }
        return all;
    }();
    return kinds;
}

void RedactionReport::record(RedactionKind kind, std::int64_t amount)
{
    if (amount > 0) {
        counts[toString(kind)] += amount;
    }
}

void RedactionReport::merge(const RedactionReport& other)
{
    for (auto it = other.counts.cbegin(); it != other.counts.cend(); ++it) {
        counts[it.key()] += it.value();
    }
}

std::int64_t RedactionReport::total() const
{
    std::int64_t sum = 0;
    for (const std::int64_t count : counts) {
        sum += count;
    }
    return sum;
}

nlohmann::json toJson(const RedactionReport& report)
{
    nlohmann::json counts = nlohmann::json::object();
    for (auto it = report.counts.cbegin(); it != report.counts.cend(); ++it) {
        counts[it.key().toStdString()] = it.value();
    }
    return nlohmann::json{{"counts", counts}};
}

Result<RedactionReport> redactionReportFromJson(const nlohmann::json& json)
{
    const Result<JsonObjectReader> object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    const Result<JsonObjectReader> counts = object->requiredObject("counts");
    if (!counts) {
        return counts.error();
    }
    Result<QMap<QString, qint64>> values =
        counts->mapValues<qint64>([](const JsonValue& value) { return value.asInt(); });
    if (!values) {
        return values.error();
    }
    RedactionReport report;
    for (auto it = values->cbegin(); it != values->cend(); ++it) {
        report.counts.insert(it.key(), it.value());
    }
    return report;
}

// ---- RedactionContext -------------------------------------------------------------------------

namespace {

QString storedSalt(Defaults& defaults)
{
    // Two first contexts at once must not store two different salts.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const QString key = RedactionContext::kSaltDefaultsKey.toString();
    if (const std::optional<QString> salt = defaults.stringValue(key)) {
        return *salt;
    }
    const QString salt = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setString(key, salt);
    return salt;
}

} // namespace

RedactionContext RedactionContext::current(const std::optional<QString>& serial,
                                           const QStringList& ssids, Defaults& defaults,
                                           const MachineNames& names)
{
    RedactionContext context;
    const auto addHostname = [&context](const QString& name) {
        if (graphemeCount(name) > 2 && !context.hostnames.contains(name)) {
            context.hostnames.append(name);
        }
    };
    if (names.localHostName && !names.localHostName->isEmpty()) {
        addHostname(*names.localHostName);
        addHostname(*names.localHostName + u".local"_s);
    }
    if (names.computerName && !names.computerName->isEmpty()) {
        addHostname(*names.computerName);
        addHostname(QString(*names.computerName).replace(u' ', u'-'));
    }
    if (serial) {
        context.serials.append(*serial);
    }
    context.usernames.append(names.loginName);
    if (!names.fullName.isEmpty()) {
        context.fullNames.append(names.fullName);
    }
    context.ssids = ssids;
    context.ssidSalt = storedSalt(defaults);
    return context;
}

RedactionContext RedactionContext::current(const std::optional<QString>& serial,
                                           const QStringList& ssids, Defaults& defaults)
{
    return current(serial, ssids, defaults, MachineNames::current());
}

// ---- Redactor ---------------------------------------------------------------------------------

Redactor::Redactor(RedactionContext context, bool keepsPrivateAddresses)
    : m_context(std::move(context))
    , m_keepsPrivateAddresses(keepsPrivateAddresses)
{
    m_prepared = prepare(*this);
}

QString Redactor::ssidToken(const QString& ssid) const
{
    const QByteArray digest =
        QCryptographicHash::hash((m_context.ssidSalt + ssid).toUtf8(), QCryptographicHash::Sha256);
    return u"ssid#"_s + QString::fromLatin1(digest.left(3).toHex());
}

QString Redactor::redactText(const QString& input, RedactionReport& report, bool shortcuts) const
{
    // A later rule of a pass can uncover what an earlier one would have taken: an address that
    // splits a ".local" name is replaced after the name rule ran. The passes repeat until nothing
    // changes; every change puts in a marker, so a few passes always settle. The fast path repeats
    // them on its own line table, where a later pass searches only the lines that changed.
    if (shortcuts) {
        return redactOnce(input, report, true);
    }
    QString previous = input;
    QString current = redactOnce(input, report, shortcuts);
    for (int pass = 1; pass < kMaxPasses && current != previous; ++pass) {
        previous = std::exchange(current, redactOnce(current, report, shortcuts));
    }
    return current;
}

QString Redactor::redactOnce(const QString& input, RedactionReport& report, bool shortcuts) const
{
    if (input.isEmpty()) {
        return input;
    }
    QString text = input;
    for (const char16_t space : {u'\u00A0', u'\u202F'}) {
        if (text.contains(QChar(space))) {
            text.replace(QChar(space), u' ');
        }
    }
    if (m_prepared->brokenLiteral) {
        report.record(*m_prepared->brokenLiteral, 1);
        return kUnredactableText.toString();
    }
    RedactionReport counted;
    Redacted redacted = shortcuts ? runFast(*m_prepared, text, counted, kMaxPasses)
                                  : runWhole(*m_prepared, text, counted);
    if (std::holds_alternative<StepFailure>(redacted) && text.contains(u'\n')) {
        // Withhold only the lines that cannot be searched, then redact the rest as one text again
        // (patterns may span lines).
        bool anyLine = false;
        QStringList lines = text.split(u'\n');
        for (QString& line : lines) {
            RedactionReport ignored;
            if (std::holds_alternative<StepFailure>(
                    runFast(*m_prepared, line, ignored, kMaxPasses))) {
                line = kUnredactableText.toString();
                anyLine = true;
            }
        }
        if (anyLine) {
            RedactionReport recounted;
            Redacted retried = runFast(*m_prepared, lines.join(u'\n'), recounted, kMaxPasses);
            if (std::holds_alternative<QString>(retried)) {
                redactionLog().error("redaction of a %1-character text withheld the lines the "
                                     "pattern engine gave up on",
                                     qint64(input.size()));
                const auto kind = std::get<StepFailure>(redacted).kind;
                recounted.record(kind, 1);
                report.merge(recounted);
                return std::get<QString>(std::move(retried));
            }
        }
    }
    if (const StepFailure* failure = std::get_if<StepFailure>(&redacted)) {
        // Fail closed: a text that could not be searched to the end may still hold what the
        // pass was looking for, so none of it goes on.
        redactionLog().error("redaction of a %1-character text stopped at a %2 pass (%3); the text "
                             "was withheld",
                             qint64(input.size()), pub(toString(failure->kind)),
                             pub(failure->error.code));
        report.record(failure->kind, 1);
        return kUnredactableText.toString();
    }
    report.merge(counted);
    return std::get<QString>(std::move(redacted));
}

QString Redactor::redact(const QString& text, RedactionReport& report) const
{
    return redactText(text, report, true);
}

namespace {

bool isSsidKey(const QString& key)
{
    return key.contains(u"ssid"_s, Qt::CaseInsensitive);
}

} // namespace

Evidence Redactor::redact(const Evidence& evidence, RedactionReport& report) const
{
    Evidence out;
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        const std::optional<QString> text = it.value().stringValue();
        if (!text) {
            out.insert(it.key(), it.value());
        } else if (isSsidKey(it.key()) && !text->isEmpty() && !text->startsWith(u"ssid#"_s)) {
            out.insert(it.key(), EvidenceValue(ssidToken(*text)));
            report.record(RedactionKind::ssid, 1);
        } else {
            out.insert(it.key(), EvidenceValue(redact(*text, report)));
        }
    }
    return out;
}

MetadataValue Redactor::redactMetadataValue(const QString& key, const MetadataValue& value,
                                            RedactionReport& report) const
{
    if (const QString* text = value.stringValue()) {
        if (isSsidKey(key) && !text->isEmpty() && !text->startsWith(u"ssid#"_s)) {
            report.record(RedactionKind::ssid, 1);
            return MetadataValue(ssidToken(*text));
        }
        return MetadataValue(redact(*text, report));
    }
    if (const MetadataValue::Array* array = value.arrayValue()) {
        MetadataValue::Array out;
        out.reserve(array->size());
        for (const MetadataValue& element : *array) {
            out.append(redactMetadataValue(key, element, report));
        }
        return MetadataValue(std::move(out));
    }
    if (const MetadataValue::Object* object = value.objectValue()) {
        return MetadataValue(redact(*object, report));
    }
    return value;
}

Metadata Redactor::redact(const Metadata& metadata, RedactionReport& report) const
{
    Metadata out;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        out.insert(it.key(), redactMetadataValue(it.key(), it.value(), report));
    }
    return out;
}

Finding Redactor::redact(const Finding& finding, RedactionReport& report) const
{
    Finding out = finding;
    out.evidence = redact(finding.evidence, report);
    return out;
}

InvestigationEvent Redactor::redact(const InvestigationEvent& event, RedactionReport& report) const
{
    InvestigationEvent out = event;
    out.summary = redact(event.summary, report);
    out.metadata = redact(event.metadata, report);
    return out;
}

Redactor detail::redactorWhoseLiteralsFail(RedactionContext context)
{
    Redactor redactor(std::move(context));
    redactor.m_prepared = prepare(redactor, RegexLimits{-1, -1, 0});
    return redactor;
}

QString detail::redactWithoutShortcuts(const Redactor& redactor, const QString& text,
                                       RedactionReport& report)
{
    return redactor.redactText(text, report, false);
}

} // namespace olvane
