// Regex: a compiled-once regular expression with ICU semantics and a bounded amount of work.
#pragma once

#include "base/core/Result.h"

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace olvane {

namespace detail {
struct CompiledRegex;
} // namespace detail

/// One captured range of a match, in UTF-16 units of the searched text.
struct RegexCapture
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString text;

    qsizetype end() const { return start + length; }

    friend bool operator==(const RegexCapture&, const RegexCapture&) = default;
};

/// One match: the whole match plus every capture group of the pattern.
struct RegexMatch
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString text;
    /// Indexed by group number; index 0 is the whole match. A group that took no part in the match
    /// is absent (std::nullopt), which is not the same as a group that matched the empty string.
    QList<std::optional<RegexCapture>> groups;

    qsizetype end() const { return start + length; }
    /// The group's capture, absent when the group did not take part or does not exist.
    std::optional<RegexCapture> group(int number) const;
    /// The group's text; empty when the group did not take part or does not exist.
    QString captured(int number) const;

    friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

/// The outcome of a replacement over a whole text.
struct RegexReplacement
{
    QString text;
    qsizetype count = 0;

    friend bool operator==(const RegexReplacement&, const RegexReplacement&) = default;
};

/// How much work one operation may do before it fails. A pattern with nested quantifiers can
/// backtrack exponentially on a hostile input; these limits turn that into an error. A negative
/// value makes every operation fail rather than run unbounded.
struct RegexLimits
{
    /// Match-engine work allowed for one whole operation (every match of a findAll or replaceAll
    /// together), in ICU time units of 10,000 backtracking steps each, roughly a millisecond or
    /// less. 0 together with timeLimitPer1000Units == 0 means no limit.
    int32_t timeLimit = 1000;
    /// Extra units per 1,000 UTF-16 units of input, so that ordinary patterns over long texts
    /// (a linear scan needs a few steps per character) are not cut off while an exponential
    /// blow-up still is.
    int32_t timeLimitPer1000Units = 20;
    /// Heap for the backtracking stack of one operation, in bytes; 0 means no limit.
    int32_t stackLimitBytes = 8 * 1024 * 1024;

    friend bool operator==(const RegexLimits&, const RegexLimits&) = default;
};

/// A regular expression compiled once, with ICU syntax and semantics (look-behind, \p{..},
/// inline flags such as (?i), \b, possessive quantifiers, named groups).
///
/// Thread safety: a Regex is immutable after construction. One instance (and its copies, which
/// share the compiled pattern) may be used from any number of threads at once: every operation
/// builds its own matcher over the shared, read-only pattern.
///
/// Every operation that runs the pattern returns a Result: it fails on an invalid pattern, on
/// reaching the work limit (kErrorTimeOut), on exhausting the backtracking stack
/// (kErrorStackOverflow) and on any other matching error (kErrorMatchFailed). It never returns a
/// partial result as if it were complete, so a caller that must not leak text can fail closed.
class Regex
{
public:
    enum class Option : uint32_t {
        None = 0,
        CaseInsensitive = 1 << 0,
        /// ^ and $ match at line boundaries too, not only at the ends of the input.
        Multiline = 1 << 1,
        /// . also matches line terminators.
        DotMatchesAll = 1 << 2,
        /// White space in the pattern is ignored and # starts a comment.
        Extended = 1 << 3,
    };
    Q_DECLARE_FLAGS(Options, Option)

    static constexpr QStringView kErrorInvalidPattern = u"regex.invalidPattern";
    static constexpr QStringView kErrorTimeOut = u"regex.timeOut";
    static constexpr QStringView kErrorStackOverflow = u"regex.stackOverflow";
    static constexpr QStringView kErrorMatchFailed = u"regex.matchFailed";
    static constexpr QStringView kErrorInputTooLong = u"regex.inputTooLong";
    static constexpr QStringView kErrorBadOffset = u"regex.badOffset";

    /// An invalid regex that matches nothing; every operation fails with kErrorInvalidPattern.
    Regex();
    explicit Regex(const QString& pattern, Options options = Option::None, RegexLimits limits = {});

    /// Compiles, or returns the compile error (kErrorInvalidPattern) as a Result.
    static Result<Regex> compile(const QString& pattern, Options options = Option::None,
                                 RegexLimits limits = {});

    bool isValid() const;
    /// ICU's error name and the position of the fault; empty when valid.
    QString errorString() const;
    /// UTF-16 offset in the pattern where compiling failed, or -1.
    qsizetype errorOffset() const;

    QString pattern() const;
    Options options() const;
    RegexLimits limits() const;
    /// Number of capture groups in the pattern (group 0, the whole match, not counted).
    int groupCount() const;
    /// The number of a named group `(?<name>...)`, if the pattern has one.
    std::optional<int> groupNumber(const QString& name) const;

    /// Whether the WHOLE text matches. A final newline is not ignored: `^abc$` does not match
    /// "abc\n". Use this for validation, never find() with anchors.
    Result<bool> matches(const QString& text) const;

    /// The first match starting at or after `from` (UTF-16 units). Look-behind still sees the text
    /// before `from`; ^ and \A still mean the start of the whole text. An offset between the
    /// halves of a surrogate pair moves to the end of the pair.
    Result<std::optional<RegexMatch>> find(const QString& text, qsizetype from = 0) const;

    /// Every non-overlapping match, left to right. After an empty match the search resumes one
    /// code point further on.
    Result<QList<RegexMatch>> findAll(const QString& text) const;

    /// Replaces every match with what `replacement` returns for it.
    Result<RegexReplacement>
    replaceAll(const QString& text,
               const std::function<QString(const RegexMatch&)>& replacement) const;

    /// Replaces every match with `literal`, taken as is: `$1` and `\` have no special meaning.
    Result<RegexReplacement> replaceAll(const QString& text, const QString& literal) const;

private:
    std::shared_ptr<const detail::CompiledRegex> m_compiled;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Regex::Options)

} // namespace olvane
