// StateParsers: the pure readings of tool outputs and files behind the state readers.
#include "os/state/StateParsers.h"

#include "base/text/Trim.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// A whole decimal integer with an optional sign, nothing else.
std::optional<qint64> strictInteger(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qsizetype start = 0;
    if (text[0] == u'+' || text[0] == u'-') {
        start = 1;
    }
    if (start == text.size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    // QString::toLongLong takes no leading "+".
    const qint64 value = (text[0] == u'+' ? text.mid(1) : text).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

/// The lines of a text, each trimmed of white space and lower-cased.
QStringList trimmedLowerLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        lines.append(trimmedWhitespaceAndNewlines(line).toLower());
    }
    return lines;
}

} // namespace

std::optional<QStringList> parseAptUpgradable(const QString& text)
{
    // "base-files/stable 12.5 amd64 [upgradable from: 12.4]" after the "Listing..." line.
    static const QRegularExpression kPackage(
        uR"(^([a-z0-9][a-z0-9+.\-]*)/(\S+) (\S+) (\S+)(?: \[upgradable from: [^\]]+\])?$)"_s);
    bool listing = false;
    QStringList packages;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimmedWhitespaceAndNewlines(raw);
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith(u"Listing..."_s)) {
            listing = true;
            continue;
        }
        const QRegularExpressionMatch match = kPackage.match(line);
        if (!listing || !match.hasMatch()) {
            return std::nullopt;
        }
        packages.append(match.captured(1) + u' ' + match.captured(3));
    }
    if (!listing) {
        return std::nullopt;
    }
    return packages;
}

std::optional<QStringList> parseAptSecurityUpgradable(const QString& text)
{
    static const QRegularExpression kPackage(uR"(^([a-z0-9][a-z0-9+.\-]*)/(\S+) (\S+) )"_s);
    const std::optional<QStringList> all = parseAptUpgradable(text);
    if (!all) {
        return std::nullopt;
    }
    QStringList security;
    for (const QString& raw : text.split(u'\n')) {
        const QRegularExpressionMatch match = kPackage.match(trimmedWhitespaceAndNewlines(raw));
        if (!match.hasMatch()) {
            continue;
        }
        for (const QString& suite : match.captured(2).split(u',')) {
            if (suite.endsWith(u"-security"_s)) {
                security.append(match.captured(1) + u' ' + match.captured(3));
                break;
            }
        }
    }
    return security;
}

namespace {

/// apt's reading of a boolean setting: a whole number 0 or 1 in C's notation (strtol, base 0:
/// "0x1", "01", "+1"), else yes/true/with/on/enable or no/false/without/off/disable in any letter
/// case, else `fallback`. Blanks around a word, "2" or "10" are no boolean to apt.
bool aptBoolean(const QByteArray& value, bool fallback)
{
    if (value.isEmpty()) {
        return fallback;
    }
    const std::string text = value.toStdString();
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 0);
    if (errno == 0 && end == text.c_str() + text.size() && (number == 0 || number == 1)) {
        return number == 1;
    }
    const QByteArray word = value.toLower();
    for (const char* no : {"no", "false", "without", "off", "disable"}) {
        if (word == no) {
            return false;
        }
    }
    for (const char* yes : {"yes", "true", "with", "on", "enable"}) {
        if (word == yes) {
            return true;
        }
    }
    return fallback;
}

bool aptBoolean(const QString& value, bool fallback)
{
    return aptBoolean(value.toUtf8(), fallback);
}

/// One word of a one-line source as apt splits it: up to a blank, where "..." and [...] may hold
/// blanks; quotes are dropped and %xx decoded. Nothing at the end of the line or for an unclosed
/// quote; `at` moves past the word and the blanks after it.
std::optional<QByteArray> aptWord(const QByteArray& line, qsizetype& at)
{
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    if (at >= line.size()) {
        return std::nullopt;
    }
    const qsizetype start = at;
    for (; at < line.size() && !std::isspace(static_cast<unsigned char>(line[at])); ++at) {
        const char close = line[at] == '"' ? '"' : line[at] == '[' ? ']' : '\0';
        if (close != '\0') {
            at = line.indexOf(close, at + 1);
            if (at < 0) {
                return std::nullopt;
            }
        }
    }
    QByteArray word;
    for (qsizetype i = start; i < at; ++i) {
        if (line[i] == '"') {
            continue;
        }
        if (line[i] == '%' && i + 2 < at &&
            std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
            word.append(static_cast<char>(line.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
            continue;
        }
        word.append(line[i]);
    }
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    return word;
}

/// The URI of a one-line source apt takes without checking its signature; nothing for any other
/// line, and for a line apt refuses as malformed (it then reads no source at all).
std::optional<QString> oneLineSourceAllowsUnsigned(QByteArray line)
{
    // A "#" anywhere starts a comment, even inside a URI.
    if (const qsizetype hash = line.indexOf('#'); hash >= 0) {
        line.truncate(hash);
    }
    qsizetype at = 0;
    const std::optional<QByteArray> type = aptWord(line, at);
    if (!type || (*type != "deb" && *type != "deb-src")) {
        return std::nullopt;
    }
    // Option names are case-sensitive; a later option overrides an earlier one.
    QHash<QByteArray, QByteArray> options;
    if (at < line.size() && line[at] == '[') {
        ++at;
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        while (at < line.size() && line[at] != ']') {
            std::optional<QByteArray> option = aptWord(line, at);
            if (!option || option->size() < 3) {
                return std::nullopt;
            }
            // "name=value]" closes the options without a blank before the bracket.
            if (option->endsWith(']')) {
                option->chop(1);
                at = line.lastIndexOf(']', std::min(at, line.size() - 1));
            }
            const qsizetype equals = option->indexOf('=');
            if (equals <= 0 || equals == option->size() - 1) {
                return std::nullopt;
            }
            options.insert(option->left(equals), option->mid(equals + 1));
        }
        if (at >= line.size()) {
            return std::nullopt;
        }
        ++at;
    }
    const std::optional<QByteArray> uri = aptWord(line, at);
    const std::optional<QByteArray> suite = aptWord(line, at);
    if (!uri || !suite) {
        return std::nullopt;
    }
    // A suite that is not a flat folder ("./") needs a component.
    if (!suite->endsWith('/') && !aptWord(line, at)) {
        return std::nullopt;
    }
    if (aptBoolean(options.value("trusted"), false) ||
        aptBoolean(options.value("allow-insecure"), false)) {
        return QString::fromUtf8(*uri);
    }
    return std::nullopt;
}

/// The fields of one deb822 stanza as apt's tag scanner reads them: names without regard to
/// case, the last of a name counting; a value runs on over lines that begin with a blank or a
/// tab, without comment lines.
using AptStanza = QHash<QString, QString>;

QList<AptStanza> aptStanzas(const QString& text)
{
    QList<AptStanza> stanzas;
    AptStanza stanza;
    QString field;
    QString value;
    const auto endField = [&] {
        if (!field.isEmpty()) {
            // Blanks and tabs after the colon and line ends before the value go, but a tab that
            // opens the value's first continuation line stays in it (apt then reads no word).
            qsizetype start = 0;
            while (start < value.size() && (value[start] == u' ' || value[start] == u'\n')) {
                ++start;
            }
            qsizetype end = value.size();
            while (end > start && value[end - 1].isSpace()) {
                --end;
            }
            stanza.insert(field, value.mid(start, end - start));
        }
        field.clear();
        value.clear();
    };
    const auto endStanza = [&] {
        endField();
        if (!stanza.isEmpty()) {
            stanzas.append(stanza);
        }
        stanza.clear();
    };
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            endStanza();
        } else if (line.startsWith(u'#')) {
            continue;
        } else if (line[0] == u' ' || line[0] == u'\t') {
            value += u'\n' + line;
        } else {
            endField();
            const qsizetype colon = line.indexOf(u':');
            if (colon > 0) {
                field = line.left(colon).toLower();
                value = trimmedSpacesAndTabs(line.mid(colon + 1));
            }
        }
    }
    endStanza();
    return stanzas;
}

} // namespace

std::optional<QString> aptConfigAllowsUnsigned(const QString& dump)
{
    // apt-config writes one fully qualified item a line: Name "value";
    static const QRegularExpression kItem(uR"re(^(\S+) "(.*)";$)re"_s);
    for (const QString& raw : dump.split(u'\n')) {
        const QRegularExpressionMatch match = kItem.match(raw);
        if (!match.hasMatch()) {
            continue;
        }
        // apt's names are matched without regard to case; an empty value is the default, off.
        const QString name = match.captured(1);
        const bool risky =
            name.compare(u"APT::Get::AllowUnauthenticated"_s, Qt::CaseInsensitive) == 0 ||
            name.compare(u"Acquire::AllowInsecureRepositories"_s, Qt::CaseInsensitive) == 0;
        if (risky && aptBoolean(match.captured(2), false)) {
            return name + u" \""_s + match.captured(2) + u'"';
        }
    }
    return std::nullopt;
}

std::optional<QString> aptSourceAllowsUnsigned(const QString& text, bool deb822)
{
    if (!deb822) {
        for (const QString& line : text.split(u'\n')) {
            if (auto uri = oneLineSourceAllowsUnsigned(line.toUtf8())) {
                return uri;
            }
        }
        return std::nullopt;
    }
    // apt 2.6 takes no Allow-Insecure field in this form: only the one-line option.
    for (const AptStanza& stanza : aptStanzas(text)) {
        const QStringList types = splitAtWhitespaceAndNewlines(stanza.value(u"types"_s));
        const bool source =
            !types.isEmpty() && std::all_of(types.begin(), types.end(),
                                            [](auto& t) { return t == u"deb" || t == u"deb-src"; });
        if (source && !stanza.value(u"uris"_s).isEmpty() &&
            aptBoolean(stanza.value(u"enabled"_s), true) &&
            aptBoolean(stanza.value(u"trusted"_s), false)) {
            return stanza.value(u"uris"_s);
        }
    }
    return std::nullopt;
}

std::optional<QString> clamavDatabaseVersion(const QByteArray& header)
{
    if (!header.startsWith("ClamAV-VDB:")) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = header.left(512).split(':');
    if (fields.size() < 4) {
        return std::nullopt;
    }
    const QByteArray version = fields[2].trimmed();
    if (version.isEmpty() || version.size() > 12) {
        return std::nullopt;
    }
    for (const char c : version) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return QString::fromLatin1(version);
}

std::optional<qint64> gsettingsInteger(const QString& text)
{
    QString value = trimmedWhitespaceAndNewlines(text);
    for (const QString& type : {u"uint32 "_s, u"int32 "_s, u"uint64 "_s, u"int64 "_s}) {
        if (value.startsWith(type)) {
            value = value.mid(type.size());
            break;
        }
    }
    return strictInteger(value);
}

std::optional<bool> gsettingsBoolean(const QString& text)
{
    const QString value = trimmedWhitespaceAndNewlines(text);
    if (value == u"true") {
        return true;
    }
    if (value == u"false") {
        return false;
    }
    return std::nullopt;
}

ScreenLockSettings screenLockFromIdleSeconds(qint64 seconds)
{
    if (seconds <= 0) {
        return {};
    }
    const qint64 minutes = seconds < 60 ? 1 : seconds / 60;
    return {true, static_cast<int>(std::min<qint64>(minutes, std::numeric_limits<int>::max()))};
}

ScreenLockSettings screenLockFromDesktop(std::optional<qint64> idleDelaySeconds,
                                         std::optional<bool> lockEnabled)
{
    if (!idleDelaySeconds || !lockEnabled || !*lockEnabled) {
        return {};
    }
    return screenLockFromIdleSeconds(*idleDelaySeconds);
}

std::optional<bool> lightdmAllowGuest(const QString& text)
{
    std::optional<bool> allowed;
    bool inSeat = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimmedWhitespaceAndNewlines(raw);
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            inSeat = line.startsWith(u"[Seat:"_s) || line == u"[SeatDefaults]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inSeat || equals < 0 || trimmedWhitespace(line.left(equals)) != u"allow-guest") {
            continue;
        }
        const QString value = trimmedWhitespace(line.mid(equals + 1)).toLower();
        // GLib's key files take these spellings of a boolean; anything else is no setting.
        if (value == u"true" || value == u"1") {
            allowed = true;
        } else if (value == u"false" || value == u"0") {
            allowed = false;
        }
    }
    return allowed;
}

bool isInterfaceName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 15 || bytes == "." || bytes == "..") {
        return false;
    }
    for (const char c : bytes) {
        if (c == '/' || c == '\0' || c == ':' || static_cast<unsigned char>(c) <= ' ') {
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> sysfsCounter(const QByteArray& text)
{
    const QByteArray value = text.trimmed();
    if (value.isEmpty()) {
        return std::nullopt;
    }
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const std::uint64_t counter = value.toULongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return counter;
}

QString formatUptime(double days)
{
    const double raw = days * 86400.0;
    if (!std::isfinite(raw) || raw < 0) {
        return u"0m"_s;
    }
    const qint64 s = raw >= 9.0e18 ? std::numeric_limits<qint64>::max() : qint64(raw);
    const qint64 d = s / 86400;
    const qint64 h = (s % 86400) / 3600;
    const qint64 m = (s % 3600) / 60;
    if (s < 3600) {
        return u"%1m"_s.arg(m);
    }
    if (s < 86400) {
        return u"%1h %2m"_s.arg(h).arg(m);
    }
    if (s < 172800) {
        return u"1 day, %1h"_s.arg(h);
    }
    return u"%1 days, %2h"_s.arg(d).arg(h);
}

bool fileVaultStatusOn(const QString& text)
{
    for (const QString& line : trimmedLowerLines(text)) {
        if (line == u"filevault is on." || line == u"filevault is on") {
            return true;
        }
    }
    return false;
}

bool fileVaultProfilerOn(const QString& text)
{
    for (const QString& line : trimmedLowerLines(text)) {
        if (line == u"filevault: on" || line == u"encrypted: yes") {
            return true;
        }
    }
    return false;
}

ScreenLockSettings screenLockFromIdleTime(const QString& text)
{
    const std::optional<qint64> seconds = strictInteger(trimmedWhitespaceAndNewlines(text));
    if (!seconds) {
        return {};
    }
    return screenLockFromIdleSeconds(*seconds);
}

bool guestEnabledFromDefaults(const QString& text)
{
    return trimmedWhitespaceAndNewlines(text) == u"1";
}

QStringList adminMembersFromGroupListing(const QString& text)
{
    QString rest = text;
    rest.remove(u"GroupMembership:"_s);
    rest = trimmedWhitespaceAndNewlines(rest);
    QStringList members;
    for (const QString& piece : splitAtWhitespaceAndNewlines(rest)) {
        if (!piece.isEmpty() && piece != u"root") {
            members.append(piece);
        }
    }
    return members;
}

bool gatekeeperEnabledFromStatus(const QString& text)
{
    return text.toLower().contains(u"assessments enabled");
}

bool stealthModeOn(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(u"stealth mode is on") || lower.contains(u"stealth mode enabled");
}

std::optional<QStringList> parsePendingUpdates(const QString& text)
{
    if (text.contains(u"Software Update found the following new or updated software")) {
        QStringList updates;
        for (const QString& raw : text.split(u'\n')) {
            const QString line = trimmedWhitespace(raw);
            if (!line.startsWith(u'*') && !line.startsWith(u'-')) {
                continue;
            }
            const QString label = trimmedCharacters(line, u"*- ");
            if (!label.isEmpty()) {
                updates.append(label);
            }
        }
        return updates;
    }
    if (text.contains(u"No new software available")) {
        return QStringList();
    }
    return std::nullopt;
}

QString pendingUpdatesSummary(const std::optional<QStringList>& updates)
{
    if (!updates) {
        return u"Couldn't check this: apt didn't answer."_s;
    }
    if (updates->isEmpty()) {
        return u"System is up to date"_s;
    }
    // A list of a hundred packages helps nobody.
    constexpr qsizetype kNamed = 3;
    QString text =
        u"Pending updates: "_s + updates->first(std::min(kNamed, updates->size())).join(u", "_s);
    if (updates->size() > kNamed) {
        text += u" and %1 more"_s.arg(updates->size() - kNamed);
    }
    return text;
}

} // namespace olvane
