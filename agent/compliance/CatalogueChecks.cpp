// The catalogue loader, version comparison and the running system's major version.
#include "agent/compliance/CatalogueChecks.h"

#include "base/files/Files.h"
#include "base/json/JsonReader.h"

#include <QCryptographicHash>

#include <algorithm>
#include <limits>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

/// A decimal integer with an optional sign and nothing else.
std::optional<long long> decimalInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Catches empty text and a lone sign, neither of which has a digit to read.
    if (i == text.size()) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    // The magnitude is gathered unsigned because the negative range reaches one further: up to
    // 9223372036854775808 after a minus sign, 9223372036854775807 otherwise.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const unsigned digit = c - u'0';
        // Tested before multiplying, so value never wraps. At the positive limit,
        // 922337203685477580 followed by 7 gives (limit - 7) / 10 = 922337203685477580 and passes;
        // followed by 8 the bound falls to 922337203685477579 and the text is refused.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // The lowest long long has no positive counterpart to negate, so it is returned directly
        // instead of through the cast.
        return value == limit ? std::numeric_limits<long long>::min()
                              : -static_cast<long long>(value);
    }
    return static_cast<long long>(value);
}

struct VersionCheck
{
    // Empty when the variant names none; load then accepts the variant, as the check around it
    // already named the required one.
    std::optional<QString> interpreter;
    QString shell;
};

Result<VersionCheck> decodeVersionCheck(const JsonValue& value)
{
    const auto object = value.asObject();
    if (!object) {
        return object.error();
    }
    auto interpreter = object->optionalString("interpreter");
    if (!interpreter) {
        return interpreter.error();
    }
    auto shell = object->requiredString("shell");
    if (!shell) {
        return shell.error();
    }
    return VersionCheck{*interpreter, *shell};
}

struct Evidence
{
    std::optional<QString> source;
    std::optional<QString> fact;
    std::optional<bool> legacy;
};

Result<Evidence> decodeEvidence(const JsonObjectReader& object)
{
    auto source = object.optionalString("source");
    if (!source) {
        return source.error();
    }
    auto fact = object.optionalString("fact");
    if (!fact) {
        return fact.error();
    }
    auto legacy = object.optionalBool("legacy");
    if (!legacy) {
        return legacy.error();
    }
    return Evidence{*source, *fact, *legacy};
}

struct Check
{
    std::optional<QString> interpreter;
    QString shell;
    QMap<QString, VersionCheck> byVersion;
};

struct Rule
{
    // Empty when the rule has no script for this platform; load then leaves the rule out of both
    // checks and skipped.
    std::optional<Check> check;
    std::vector<Evidence> evidence;
};

// Tells absence from error: a missing checks, platform, by_version or evidence key leaves its part
// of the Rule empty, while a reader's error ends the decoding and goes back to the caller. Once
// the platform object is there, its shell is required.
Result<Rule> decodeRule(const JsonValue& value)
{
    const auto object = value.asObject();
    if (!object) {
        return object.error();
    }
    Rule rule;
    const auto checks = object->optionalObject("checks");
    if (!checks) {
        return checks.error();
    }
    if (*checks) {
        const auto platform = (*checks)->optionalObject(CatalogueChecks::kPlatform);
        if (!platform) {
            return platform.error();
        }
        if (*platform) {
            const JsonObjectReader& reader = **platform;
            Check check;
            auto interpreter = reader.optionalString("interpreter");
            if (!interpreter) {
                return interpreter.error();
            }
            check.interpreter = *interpreter;
            auto shell = reader.requiredString("shell");
            if (!shell) {
                return shell.error();
            }
            check.shell = *shell;
            const auto byVersion = reader.optionalObject("by_version");
            if (!byVersion) {
                return byVersion.error();
            }
            if (*byVersion) {
                auto variants = (*byVersion)->mapValues<VersionCheck>(decodeVersionCheck);
                if (!variants) {
                    return variants.error();
                }
                check.byVersion = *variants;
            }
            // Set only when every part of the check has decoded, so a Rule never carries half a
            // check.
            rule.check = std::move(check);
        }
    }
    const auto evidence = object->optionalArray("evidence");
    if (!evidence) {
        return evidence.error();
    }
    if (*evidence) {
        auto entries = (*evidence)->mapObjects<Evidence>(decodeEvidence);
        if (!entries) {
            return entries.error();
        }
        rule.evidence = std::move(*entries);
    }
    return rule;
}

} // namespace

QString LiveOSCheck::script(std::optional<int> majorVersion) const
{
    // An unknown major version and one without a variant both end at the general script.
    if (majorVersion) {
        const auto variant = byMajorVersion.constFind(*majorVersion);
        if (variant != byMajorVersion.cend()) {
            return *variant;
        }
    }
    return shell;
}

QString CatalogueChecks::LoadError::description() const
{
    if (kind == Kind::hashMismatch) {
        return u"catalogue sha256 "_s + actual + u" doesn't match the pinned "_s + expected +
               u"; running nothing"_s;
    }
    return u"catalogue unreadable: "_s + reason;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

CatalogueChecks::LoadResult CatalogueChecks::load(const QByteArray& bytes,
                                                  const QString& pinnedSHA256)
{
    // Nothing of the file is decoded before its digest matches: the scripts run as root.
    const QString actual = sha256Hex(bytes);
    // The computed digest is lower-case, so lowering the pinned one lets either case match; the
    // error keeps the pinned text as it was given.
    if (actual != pinnedSHA256.toLower()) {
        return LoadError::hashMismatch(pinnedSHA256, actual);
    }

    const auto document = parseJson(bytes);
    if (!document) {
        return LoadError::malformed(document.error().message);
    }
    const auto file = JsonObjectReader::from(*document);
    if (!file) {
        return LoadError::malformed(file.error().message);
    }
    auto version = file->requiredString("catalogue_version");
    if (!version) {
        return LoadError::malformed(version.error().message);
    }
    const auto rulesObject = file->requiredObject("rules");
    if (!rulesObject) {
        return LoadError::malformed(rulesObject.error().message);
    }
    const auto rules = rulesObject->mapValues<Rule>(decodeRule);
    if (!rules) {
        return LoadError::malformed(rules.error().message);
    }

    // From here on nothing fails the load: a rule that can't be used is left out or noted in
    // skipped.
    CatalogueChecks result;
    result.catalogueVersion = *version;
    for (auto it = rules->cbegin(); it != rules->cend(); ++it) {
        const QString& ruleID = it.key();
        const Rule& rule = it.value();
        if (!rule.check) {
            continue;
        }
        const Check& check = *rule.check;
        // An empty optional compares unequal to any string, so a check without an interpreter is
        // skipped too, with "none" in the reason.
        if (check.interpreter != QString::fromLatin1(kInterpreter)) {
            result.skipped.insert(ruleID, u"interpreter "_s +
                                              check.interpreter.value_or(u"none"_s) +
                                              u" isn't zsh"_s);
            continue;
        }
        LiveOSCheck entry;
        entry.ruleID = ruleID;
        entry.shell = check.shell;
        for (auto variant = check.byVersion.cbegin(); variant != check.byVersion.cend();
             ++variant) {
            // Only the first non-empty piece counts, so "15.1" gives major 15. A key that yields
            // no number loses its variant, while the check itself stays.
            const QStringList pieces = variant.key().split(u'.', Qt::SkipEmptyParts);
            if (pieces.isEmpty()) {
                continue;
            }
            const auto major = decimalInteger(pieces.first());
            // The range is tested as long long because the cast to int below could otherwise
            // change the number; 4294967311 would turn into 15.
            if (!major || *major < std::numeric_limits<int>::min() ||
                *major > std::numeric_limits<int>::max()) {
                continue;
            }
            // Unlike the check itself, a variant may leave the interpreter out. One that names
            // another is passed over, and that major version falls back to the general shell
            // unless another key supplies it.
            if (variant->interpreter &&
                *variant->interpreter != QString::fromLatin1(kInterpreter)) {
                continue;
            }
            // Keys run in sorted order, so of "15" and "15.1" the more specific key wins.
            entry.byMajorVersion.insert(int(*major), variant->shell);
        }
        // The rule's own ID is the fact name unless an evidence entry below supplies one.
        entry.fact = ruleID;
        for (const Evidence& evidence : rule.evidence) {
            // The first entry that fits decides, in the order of the list; a missing legacy flag
            // counts as false.
            if (evidence.source == u"mca"_s && evidence.fact && !evidence.legacy.value_or(false)) {
                entry.fact = *evidence.fact;
                break;
            }
        }
        result.checks.push_back(std::move(entry));
    }
    std::sort(result.checks.begin(), result.checks.end(),
              [](const LiveOSCheck& a, const LiveOSCheck& b) { return a.ruleID < b.ruleID; });
    return result;
}

std::optional<std::vector<long long>> versionNumbers(const QString& version)
{
    std::vector<long long> numbers;
    // Empty pieces vanish, so "1..2" reads as 1 and 2, and empty text gives an empty list rather
    // than nothing.
    for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
        const auto number = decimalInteger(piece);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    return numbers;
}

std::optional<int> compareVersions(const QString& a, const QString& b)
{
    const auto left = versionNumbers(a);
    const auto right = versionNumbers(b);
    if (!left || !right) {
        return std::nullopt;
    }
    const std::size_t length = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < length; ++i) {
        // The shorter list is padded with zeros: "1.2" equals "1.2.0". Pieces compare as numbers,
        // so "1.10" is higher than "1.9".
        const long long x = i < left->size() ? (*left)[i] : 0;
        const long long y = i < right->size() ? (*right)[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

std::optional<int> systemMajorVersion(const QString& osReleasePath)
{
    const QString path = osReleasePath.isEmpty()
                             ? qEnvironmentVariable("OLVANE_ROOT") + u"/etc/os-release"_s
                             : osReleasePath;
    const auto bytes = readFileCapped(path, 64 * 1024, false);
    if (!bytes) {
        return std::nullopt;
    }
    for (const QByteArray& line : bytes->split('\n')) {
        if (!line.startsWith("VERSION_ID=")) {
            continue;
        }
        // 11 is the length of "VERSION_ID=". Trimming comes before the quotes are looked at, since
        // a trailing blank or carriage return would hide the closing one.
        QString value = QString::fromUtf8(line.mid(11)).trimmed();
        // The size test keeps a lone quote from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        const QStringList pieces = value.split(u'.', Qt::SkipEmptyParts);
        if (pieces.isEmpty()) {
            return std::nullopt;
        }
        // VERSION_ID="22.04" arrives here as 22.04 and yields 22. The first VERSION_ID line
        // decides: if it can't be used, later lines aren't tried.
        const auto major = decimalInteger(pieces.first());
        if (!major || *major < 0 || *major > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return int(*major);
    }
    return std::nullopt;
}

} // namespace olvane::agent
