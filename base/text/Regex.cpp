// Regex: ICU RegexPattern compiled once, a fresh RegexMatcher per operation.
#include "base/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {

// Runs ICU regular expressions over QString text. The constructor compiles a pattern into one
// CompiledRegex, and a failure is kept there as an error text with no icuPattern, which isValid()
// tests. Each matching operation checks validity and length first, then builds its own MatcherRun
// with the pattern's limits, so calls share no matching state. ICU's status travels with the run
// and is turned into an Error at the end. Both sides count in UTF-16 units, so offsets carry over
// unchanged.
struct detail::CompiledRegex
{
    QString pattern;
    Regex::Options options;
    RegexLimits limits;
    // Null marks an invalid pattern; errorString then says why.
    std::unique_ptr<icu::RegexPattern> icuPattern;
    QString errorString;
    // Counts the capture groups only; group 0, the whole match, comes on top.
    int groupCount = 0;
};

namespace {

// ICU takes lengths as int32_t, so sizes are compared with this before they are cast; a larger one
// would be cut to a wrong length.
constexpr qsizetype kMaxIcuLength = std::numeric_limits<int32_t>::max();

uint32_t icuFlags(Regex::Options options)
{
    uint32_t flags = 0;
    if (options.testFlag(Regex::Option::CaseInsensitive)) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    if (options.testFlag(Regex::Option::Multiline)) {
        flags |= UREGEX_MULTILINE;
    }
    if (options.testFlag(Regex::Option::DotMatchesAll)) {
        flags |= UREGEX_DOTALL;
    }
    if (options.testFlag(Regex::Option::Extended)) {
        flags |= UREGEX_COMMENTS;
    }
    return flags;
}

// The time budget grows with the input so a linear scan of a long text stays within it, while an
// exponential blow-up on any input does not.
int32_t timeBudget(const RegexLimits& limits, qsizetype inputLength)
{
    if (limits.timeLimit == 0 && limits.timeLimitPer1000Units == 0) {
        // ICU reads 0 as no time limit, so only two zeros together switch the limit off.
        return 0;
    }
    if (limits.timeLimit < 0 || limits.timeLimitPer1000Units < 0) {
        return -1; // ICU rejects it, so the operation fails rather than running unbounded
    }
    // Each started thousand counts in full: with a base of 100 and 10 per thousand, 2500 units
    // give 100 + 10 * 3 = 130. The sum is made in 64 bits so that it cannot overflow before the
    // clamp.
    const int64_t budget = int64_t(limits.timeLimit) +
                           int64_t(limits.timeLimitPer1000Units) * ((inputLength + 999) / 1000);
    // The lower bound of 1 matters when the base is 0 and the text is empty: the sum is then 0,
    // which ICU would take as unlimited.
    return int32_t(std::clamp<int64_t>(budget, 1, std::numeric_limits<int32_t>::max()));
}

// Running out of time or stack gets its own error code, so callers can tell a costly match from
// other failures.
Error matchError(UErrorCode status)
{
    switch (status) {
    case U_REGEX_TIME_OUT:
        return Error{Regex::kErrorTimeOut.toString(),
                     u"regular expression stopped at its work limit"_s};
    case U_REGEX_STACK_OVERFLOW:
        return Error{Regex::kErrorStackOverflow.toString(),
                     u"regular expression exhausted its backtracking stack"_s};
    default:
        return Error{Regex::kErrorMatchFailed.toString(),
                     u"regular expression failed: "_s + QString::fromLatin1(u_errorName(status))};
    }
}

// `compiled` is null for a default-constructed Regex, which has no stored error text.
Error invalidPatternError(const detail::CompiledRegex* compiled)
{
    return Error{Regex::kErrorInvalidPattern.toString(),
                 compiled ? compiled->errorString : u"no pattern"_s};
}

// One operation's matcher over an aliased, read-only view of the caller's text. The matcher keeps
// a reference to the input string, so both live and die together here.
class MatcherRun
{
public:
    // Callers must have checked that icuPattern is set and that the text fits in int32_t. The
    // text's buffer is not copied, so it has to stay alive and unchanged as long as the run does.
    MatcherRun(const detail::CompiledRegex& compiled, const QString& text)
        : m_input(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()))
    {
        m_matcher.reset(compiled.icuPattern->matcher(m_input, m_status));
        // From here m_matcher may be null, and the failed status is what tells callers so.
        if (U_FAILURE(m_status)) {
            return;
        }
        m_matcher->setTimeLimit(timeBudget(compiled.limits, text.size()), m_status);
        if (U_FAILURE(m_status)) {
            return;
        }
        // In bytes; 0 lifts the limit, and ICU refuses a negative value through the status, which
        // makes the run fail.
        m_matcher->setStackLimit(compiled.limits.stackLimitBytes, m_status);
    }

    // A copied run would have a matcher that still refers to the first run's m_input.
    MatcherRun(const MatcherRun&) = delete;
    MatcherRun& operator=(const MatcherRun&) = delete;

    // Valid only while failed() is false, so callers test that first.
    icu::RegexMatcher& matcher() { return *m_matcher; }
    UErrorCode& status() { return m_status; }
    bool failed() const { return U_FAILURE(m_status); }

private:
    // Declared before m_matcher so that it is destroyed after it.
    icu::UnicodeString m_input;
    std::unique_ptr<icu::RegexMatcher> m_matcher;
    UErrorCode m_status = U_ZERO_ERROR;
};

// The current match of `matcher`; a failure to read group 0 is reported through `status`.
RegexMatch currentMatch(icu::RegexMatcher& matcher, const QString& text, int groupCount,
                        UErrorCode& status)
{
    RegexMatch match;
    match.groups.reserve(groupCount + 1);
    for (int group = 0; group <= groupCount; ++group) {
        // A status of its own for each group, so trouble with one optional group does not fail the
        // whole match.
        UErrorCode groupStatus = U_ZERO_ERROR;
        const int64_t start = matcher.start64(group, groupStatus);
        const int64_t end = matcher.end64(group, groupStatus);
        // ICU gives -1 as the start of a group that took no part. For (a)|(b) on "b", group 1 is
        // stored as nullopt and group 2 as start 0, length 1.
        if (U_FAILURE(groupStatus) || start < 0 || end < start) {
            if (group == 0) {
                // Bad bounds without an ICU error still need a failing status, or the caller would
                // take the empty match for a real one.
                status = U_FAILURE(groupStatus) ? groupStatus : U_REGEX_INTERNAL_ERROR;
                return match;
            }
            match.groups.append(std::nullopt); // the group took no part in this match
            continue;
        }
        match.groups.append(
            RegexCapture{qsizetype(start), qsizetype(end - start), text.mid(start, end - start)});
    }
    // Group 0 is present here, because the loop has returned early without it.
    const RegexCapture& whole = *match.groups.first();
    match.start = whole.start;
    match.length = whole.length;
    match.text = whole.text;
    return match;
}

// Calls onMatch(matcher, status) for each match from the start of the text; onMatch stops the
// loop by setting status. Any error is returned, whatever onMatch has seen so far.
template <typename OnMatch>
Result<void> forEachMatch(const detail::CompiledRegex* compiled, const QString& text,
                          OnMatch&& onMatch)
{
    if (!compiled || !compiled->icuPattern) {
        return invalidPatternError(compiled);
    }
    if (text.size() > kMaxIcuLength) {
        return Result<void>::failure(Regex::kErrorInputTooLong.toString(),
                                     u"text too long for a regular expression"_s);
    }
    MatcherRun run(*compiled, text);
    // Each find() goes on from the previous match. ICU steps past an empty match by itself, so a
    // pattern such as a* still reaches the end of the text.
    while (!run.failed() && run.matcher().find(run.status())) {
        onMatch(run.matcher(), run.status());
    }
    // find() also returns false when it fails, so only the status tells an error from the end of
    // the matches.
    if (run.failed()) {
        return matchError(run.status());
    }
    return {};
}

} // namespace

// Gives nullopt both for a number out of range and for a group that took no part.
std::optional<RegexCapture> RegexMatch::group(int number) const
{
    if (number < 0 || number >= groups.size()) {
        return std::nullopt;
    }
    return groups.at(number);
}

// An empty result can also mean that the group matched nothing at all or does not exist; group()
// separates an empty capture from those cases.
QString RegexMatch::captured(int number) const
{
    const std::optional<RegexCapture> capture = group(number);
    return capture ? capture->text : QString();
}

// Leaves m_compiled null, so isValid() is false, the accessors return defaults and matching
// reports an invalid pattern.
Regex::Regex() = default;

Regex::Regex(const QString& pattern, Options options, RegexLimits limits)
{
    auto compiled = std::make_shared<detail::CompiledRegex>();
    // Stored before any check, so pattern(), options() and limits() also answer for a pattern that
    // did not compile.
    compiled->pattern = pattern;
    compiled->options = options;
    compiled->limits = limits;

    if (pattern.size() > kMaxIcuLength) {
        compiled->errorString = u"pattern too long"_s;
        m_compiled = std::move(compiled);
        return;
    }
    // A copy, not an alias: the compiled pattern outlives this call.
    const icu::UnicodeString icuPattern(reinterpret_cast<const UChar*>(pattern.utf16()),
                                        int32_t(pattern.size()));
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> icuCompiled(
        icu::RegexPattern::compile(icuPattern, icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !icuCompiled) {
        compiled->errorString = QString::fromLatin1(u_errorName(status));
        // The struct starts zeroed, so a line of 0 means that ICU gave no position.
        if (parseError.line > 0) {
            compiled->errorString +=
                u" at line %1, column %2"_s.arg(parseError.line).arg(parseError.offset);
        }
        m_compiled = std::move(compiled);
        return;
    }

    // The pattern itself does not expose its group count; an input-less matcher does.
    std::unique_ptr<icu::RegexMatcher> probe(icuCompiled->matcher(status));
    if (U_FAILURE(status) || !probe) {
        compiled->errorString = QString::fromLatin1(u_errorName(status));
        m_compiled = std::move(compiled);
        return;
    }
    compiled->groupCount = probe->groupCount();
    // Set only after the probe has worked, since a non-null icuPattern is what makes the Regex
    // valid.
    compiled->icuPattern = std::move(icuCompiled);
    m_compiled = std::move(compiled);
}

// The constructor keeps a bad pattern as an invalid object; this reports the same error text as a
// failed Result instead.
Result<Regex> Regex::compile(const QString& pattern, Options options, RegexLimits limits)
{
    Regex regex(pattern, options, limits);
    if (!regex.isValid()) {
        return Error{kErrorInvalidPattern.toString(), regex.errorString()};
    }
    return regex;
}

bool Regex::isValid() const
{
    return m_compiled && m_compiled->icuPattern;
}

QString Regex::errorString() const
{
    if (!m_compiled) {
        return u"no pattern"_s;
    }
    return m_compiled->errorString;
}

QString Regex::pattern() const
{
    return m_compiled ? m_compiled->pattern : QString();
}

Regex::Options Regex::options() const
{
    return m_compiled ? m_compiled->options : Options();
}

RegexLimits Regex::limits() const
{
    return m_compiled ? m_compiled->limits : RegexLimits{};
}

int Regex::groupCount() const
{
    return isValid() ? m_compiled->groupCount : 0;
}

std::optional<int> Regex::groupNumber(const QString& name) const
{
    if (!isValid() || name.size() > kMaxIcuLength) {
        return std::nullopt;
    }
    // An alias is enough here, as the name is needed only during this lookup.
    const icu::UnicodeString icuName(false, reinterpret_cast<const UChar*>(name.utf16()),
                                     int32_t(name.size()));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = m_compiled->icuPattern->groupNumberFromName(icuName, status);
    // An unknown name arrives as an ICU error. Named groups are numbered from 1, so 0 is no answer
    // either.
    if (U_FAILURE(status) || number <= 0) {
        return std::nullopt;
    }
    return number;
}

// The pattern must cover the whole text: "b" does not match "abc" here, though find() would locate
// it.
Result<bool> Regex::matches(const QString& text) const
{
    if (!isValid()) {
        return invalidPatternError(m_compiled.get());
    }
    if (text.size() > kMaxIcuLength) {
        return Error{kErrorInputTooLong.toString(), u"text too long for a regular expression"_s};
    }
    MatcherRun run(*m_compiled, text);
    const bool matched = !run.failed() && run.matcher().matches(run.status());
    // A match that was stopped also yields false, so the status is read before that answer is
    // trusted.
    if (run.failed()) {
        return matchError(run.status());
    }
    return matched;
}

Result<std::optional<RegexMatch>> Regex::find(const QString& text, qsizetype from) const
{
    if (!isValid()) {
        return invalidPatternError(m_compiled.get());
    }
    if (text.size() > kMaxIcuLength) {
        return Error{kErrorInputTooLong.toString(), u"text too long for a regular expression"_s};
    }
    // An offset equal to the size is allowed, because an empty match can still lie at the end of
    // the text.
    if (from < 0 || from > text.size()) {
        return Error{kErrorBadOffset.toString(), u"search offset outside the text"_s};
    }
    // Starting between the halves of a pair would let the pattern see a lone low surrogate.
    if (from > 0 && from < text.size() && text.at(from - 1).isHighSurrogate() &&
        text.at(from).isLowSurrogate()) {
        // For a text that is one surrogate pair, an offset of 1 becomes 2.
        ++from;
    }
    MatcherRun run(*m_compiled, text);
    // Only the search start moves. The matcher still has the whole text, so lookbehind can see
    // what comes before `from`, and ^ does not match at `from` merely because the search begins
    // there.
    const bool found = !run.failed() && run.matcher().find(from, run.status());
    if (run.failed()) {
        return matchError(run.status());
    }
    if (!found) {
        // Finding nothing is a success with an empty optional; errors are kept for searches that
        // could not finish.
        return std::optional<RegexMatch>();
    }
    RegexMatch match = currentMatch(run.matcher(), text, m_compiled->groupCount, run.status());
    if (run.failed()) {
        return matchError(run.status());
    }
    return std::optional<RegexMatch>(std::move(match));
}

Result<QList<RegexMatch>> Regex::findAll(const QString& text) const
{
    QList<RegexMatch> found;
    // This is 0 for an invalid pattern, and forEachMatch() then fails before the callback runs.
    const int groups = groupCount();
    const Result<void> done =
        forEachMatch(m_compiled.get(), text, [&](icu::RegexMatcher& m, UErrorCode& status) {
            // If reading the match fails, an incomplete entry is appended, but the status ends the
            // loop and the error is returned instead of the list.
            found.append(currentMatch(m, text, groups, status));
        });
    if (!done) {
        return done.error();
    }
    return found;
}

// Adds the text between matches and the replacements in turn. Replacing b with x in "abcb" adds
// "a", "x", "c", "x" and gives a count of 2. Matching runs on the original text, so inserted text
// is not searched.
Result<RegexReplacement>
Regex::replaceAll(const QString& text,
                  const std::function<QString(const RegexMatch&)>& replacement) const
{
    RegexReplacement result;
    qsizetype copiedUpTo = 0;
    const int groups = groupCount();
    const Result<void> done =
        forEachMatch(m_compiled.get(), text, [&](icu::RegexMatcher& m, UErrorCode& status) {
            const RegexMatch match = currentMatch(m, text, groups, status);
            if (U_FAILURE(status)) {
                return;
            }
            result.text += QStringView(text).mid(copiedUpTo, match.start - copiedUpTo);
            // Called while the search is still going on, so it may already have run for earlier
            // matches when the operation ends in an error.
            result.text += replacement(match);
            copiedUpTo = match.end();
            ++result.count;
        });
    if (!done) {
        return done.error(); // never hand back a half-replaced text
    }
    result.text += QStringView(text).mid(copiedUpTo);
    return result;
}

// The literal goes in as it stands, so "$1" and backslashes have no special meaning. Only the
// bounds of each match are read, which spares building its groups.
Result<RegexReplacement> Regex::replaceAll(const QString& text, const QString& literal) const
{
    RegexReplacement result;
    qsizetype copiedUpTo = 0;
    const Result<void> done =
        forEachMatch(m_compiled.get(), text, [&](icu::RegexMatcher& m, UErrorCode& status) {
            const qsizetype start = qsizetype(m.start64(status));
            const qsizetype end = qsizetype(m.end64(status));
            // One check serves both calls, as ICU leaves a failed status in place.
            if (U_FAILURE(status)) {
                return;
            }
            result.text += QStringView(text).mid(copiedUpTo, start - copiedUpTo);
            result.text += literal;
            copiedUpTo = end;
            ++result.count;
        });
    if (!done) {
        return done.error(); // never hand back a half-replaced text
    }
    // Adds the tail after the last match, or the whole text when nothing matched.
    result.text += QStringView(text).mid(copiedUpTo);
    return result;
}

} // namespace olvane
