// The redactor's fixed pattern rules and the cheap line scan that tells which rules can apply.
#pragma once

#include "app/diagnostics/redaction/Redactor.h"
#include "base/text/Regex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace olvane::redaction {

/// What a line must show before a rule can change anything in it. The scan is conservative: a
/// flag may be set where the rule then finds nothing, never missing where it would replace.
namespace LineFlag {
inline constexpr quint32 nonAscii = 1u << 0;
/// A character whose full case folding is ASCII (ß, ſ, K, ligatures): case-insensitive literals
/// and keywords may match through it.
inline constexpr quint32 foldSpecial = 1u << 1;
inline constexpr quint32 at = 1u << 2;
inline constexpr quint32 jwtStart = 1u << 3;
inline constexpr quint32 bearer = 1u << 4;
inline constexpr quint32 secretWord = 1u << 5;
inline constexpr quint32 homePath = 1u << 6;
inline constexpr quint32 dotLocal = 1u << 7;
inline constexpr quint32 possessive = 1u << 8;
inline constexpr quint32 macRun = 1u << 9;
inline constexpr quint32 ipv6Run = 1u << 10;
inline constexpr quint32 dottedQuad = 1u << 11;
inline constexpr quint32 dashedQuad = 1u << 12;
inline constexpr quint32 serialRun = 1u << 13;
inline constexpr quint32 hexRun = 1u << 14;
inline constexpr quint32 longRun = 1u << 15;
} // namespace LineFlag

/// How far a rule's matches reach, which decides how the fast path feeds it.
enum class Scope {
    /// Never crosses a line break: candidate lines can be joined and matched together.
    line,
    /// The bearer rule: its blanks may span lines after the word "bearer".
    bearer,
    /// The key-value secret rule: its blanks and quoted value may span lines.
    keyValue,
    /// The e-mail rule: matched only on windows around each "@", so a long run before an "@"
    /// costs linear time.
    email,
};

/// A fixed pattern compiled at its first use: on ASCII text most rules are matched by hand and
/// never need it. Copies share the one compilation; it may be first used from several threads.
class LazyRegex
{
public:
    LazyRegex() = default;
    explicit LazyRegex(QString pattern);

    /// The compiled pattern; a fixed pattern that does not compile is a programming error.
    const Regex& get() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// A replacement for one match; nothing leaves the match as it is.
using Transform = std::optional<QString> (*)(const RegexMatch& match, bool keepsPrivateAddresses);

/// A copy of a text, of the same length, in which the rule finds the same matches at the same
/// places but which leaves the pattern engine fewer places to start at; nothing when the text has
/// none to spare. It keeps a rule linear where a run holds many starts that can only fail or
/// find the match an earlier start in the same run finds.
using Rewrite = std::optional<QString> (*)(QStringView text);

/// The rule's matches in text[from, to), a stretch without line breaks or non-ASCII characters,
/// found by hand: the same matches with the same groups, at the same offsets of `text`, as the
/// pattern finds there. Appended to `out` in order; their texts refer to `text`, which must
/// outlive them.
using AsciiFind = void (*)(QStringView text, qsizetype from, qsizetype to, QList<RegexMatch>& out);

struct Rule
{
    RedactionKind kind = RedactionKind::secret;
    LazyRegex regex;
    Transform transform = nullptr;
    bool keepsPrivateAddresses = false;
    Scope scope = Scope::line;
    /// A line is a candidate when it has any of these flags.
    quint32 lineMask = 0;
    /// What the engine searches instead of the text itself, when set.
    Rewrite rewrite = nullptr;
    /// Finds the matches without the pattern engine where a line is all ASCII, when set.
    AsciiFind asciiFind = nullptr;
};

/// Tokens, key-value secrets, e-mail addresses, home folders and ".local" names, in order.
const QList<Rule>& secretAndIdentityRules();
/// Capitalised names before a possessive and a device word.
const Rule& possessiveNameRule();
/// MAC, IPv6, the three IPv4 forms, serial-like codes, hex runs and base64-like runs, in order.
const QList<Rule>& identifierRules(bool keepsPrivateAddresses);
/// Lower-case words that stay in front of a possessive name.
const QSet<QString>& possessiveStopWords();
/// Markers, Wi-Fi tokens and masked addresses that earlier passes wrote; literal passes leave
/// them alone.
const Regex& markerPattern();
/// The spans [start, end) of markerPattern()'s matches in `text`, found without the engine.
QList<std::pair<qsizetype, qsizetype>> markerSpans(QStringView text);
/// The same into `spans`, which it clears first: a caller going line by line keeps one list.
void markerSpans(QStringView text, QList<std::pair<qsizetype, qsizetype>>& spans);

/// The IPv4 mask for four decimal parts, or nothing when the address stays as written.
std::optional<QString> classifyIPv4(QStringView a, QStringView b, QStringView c, QStringView d,
                                    bool keepsPrivateAddresses);
bool isPrivateIPv4(int first, int second);
/// ASCII decimal digits whose value is below 256.
bool isOctet(QStringView text);

/// Whether the character's full case folding is ASCII although the character is not.
bool isFoldSpecial(char16_t c);
/// The literal lower-cased with its fold-special characters spelled out in ASCII, when its
/// whole case folding is ASCII; nothing when it keeps a non-ASCII character.
std::optional<QString> asciiFold(const QString& literal);
/// Whether `line` holds `foldedNeedle` (lower-case ASCII) with ASCII letters in any case.
bool containsAsciiFold(QStringView line, QStringView foldedNeedle);

/// The rewrites of the rules whose starts can pile up in one run: the token rule (only the first
/// "eyJ" of a run of token characters), the ".local" rule (only the first two starts of a run of
/// name characters) and the possessive rule (only the first capital of a run of letters and
/// hyphens that may start a name).
std::optional<QString> withFirstTokenStarts(QStringView text);
std::optional<QString> withFirstLocalNameStarts(QStringView text);
std::optional<QString> withFirstNameStarts(QStringView text);

/// What the line scan looks for: the fixed key words of the rules, and the literals of one
/// redactor by their first (up to) four characters. A Bloom filter over the last three
/// characters at each position keeps the exact comparisons rare.
class ScanTables
{
public:
    /// The key words of the rules only.
    ScanTables();

    /// Registers a literal by its ASCII case folding (lower case, 3 or more characters); lines
    /// that hold its first four characters get bit `index` (0 to 63; higher indexes share bit
    /// 63) in LineScan::literals.
    void addLiteral(QStringView foldedLiteral, int index);

    struct Gram
    {
        quint64 value = 0;
        quint64 mask = 0;
        /// The window compared: the lower-cased one, or the one as written.
        bool caseSensitive = false;
        quint32 flag = 0;
        quint64 literalBits = 0;
    };

    /// Whether a key word or literal ends with these two (lower-cased ASCII) characters, the
    /// last in the low byte: most pairs end none, and their positions need no look at the filter.
    bool mayEndWith(std::uint32_t lastTwo) const
    {
        const std::uint32_t pair = lastTwo & 0x7FFF;
        return (m_pairs[pair >> 6] >> (pair & 63)) & 1u;
    }

    bool mayEndHere(std::uint32_t lastThree) const
    {
        const std::uint32_t h = hash(lastThree);
        return (m_bloom[h >> 6] >> (h & 63)) & 1u;
    }
    const QList<Gram>& grams() const { return m_grams; }

private:
    static std::uint32_t hash(std::uint32_t key) { return (key * 0x9E3779B1u) >> 16; }
    void add(Gram gram, quint64 lowerValue);

    std::array<quint64, 1024> m_bloom{};
    /// A bit for each pair of characters (a byte each, below 128) that a key word or literal
    /// ends with.
    std::array<quint64, 512> m_pairs{};
    QList<Gram> m_grams;
};

/// What the scan found in one line.
struct LineScan
{
    quint32 flags = 0;
    /// Bits of the literals whose first characters the line holds.
    quint64 literals = 0;

    /// Where a scan of the line can resume when only what follows has changed: just after a
    /// space, where every run and separator chain starts again, with what was found before it.
    struct Resume
    {
        qsizetype at = 0;
        quint64 lower = 0;
        quint64 literals = 0;
        quint32 seen = 0;
        quint32 found = 0;
        bool curlyApostrophe = false;
    };
    static constexpr int kResumePoints = 4;
    std::array<Resume, kResumePoints> resume{};
    int resumeCount = 0;
};

/// Scans one line (a text without "\n") in a single pass.
LineScan scanLine(QStringView line, const ScanTables& tables);
/// The scan of `line` whose first `unchanged` characters are those of the line `before` was
/// made from: it resumes at the last point of `before` within them, so a replacement costs the
/// scan of what follows it only. The same result as scanLine(line, tables).
LineScan rescanLine(QStringView line, const ScanTables& tables, const LineScan& before,
                    qsizetype unchanged);

/// The exact spans [start, end) of the e-mail rule's matches in one line, found without the
/// pattern engine so that no start position is tried twice.
QList<std::pair<qsizetype, qsizetype>> emailSpans(QStringView line);

/// Offsets in a line; a line holds few key words, so they stay off the heap.
using Offsets = QVarLengthArray<qsizetype, 8>;

/// Every occurrence, ASCII case-insensitive, of "bearer" in a line: start offsets.
Offsets bearerStarts(QStringView line);
/// The end offsets of the key words of the key-value secret rule in a line (ASCII
/// case-insensitive, with or without a word boundary).
Offsets secretWordEnds(QStringView line);
/// Whether `text` ends with a key word of the key-value rule (ASCII case-insensitive): where
/// secretWordEnds would find one ending at its end.
bool endsWithSecretWord(QStringView text);
/// Whether `text` ends with "bearer" (ASCII case-insensitive).
bool endsWithBearer(QStringView text);
/// Whether `text` ends with "bearer" or a key word of the key-value rule (ASCII
/// case-insensitive): where secretWordEnds or bearerStarts would find one ending at its end.
bool endsWithOpeningWord(QStringView text);

} // namespace olvane::redaction
