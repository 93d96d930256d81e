// StateParsers: the pure readings of tool outputs and files behind the state readers.
#include "os/state/StateParsers.h"

#include "base/text/Trim.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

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

/// apt's reading of a boolean setting; nothing for a word apt does not know.
std::optional<bool> aptBoolean(const QString& value)
{
    const QString word = value.trimmed().toLower();
    for (const char* yes : {"yes", "true", "with", "on", "enable"}) {
        if (word == QLatin1String(yes)) {
            return true;
        }
    }
    for (const char* no : {"no", "false", "without", "off", "disable"}) {
        if (word == QLatin1String(no)) {
            return false;
        }
    }
    bool ok = false;
    const qint64 number = word.toLongLong(&ok);
    if (ok) {
        return number != 0;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> aptConfigAllowsUnsigned(const QString& dump)
{
    // apt-config writes one fully qualified item a line: Name "value";
    static const QRegularExpression kItem(uR"re(^(\S+) "([^"]*)";$)re"_s);
    for (const QString& raw : dump.split(u'\n')) {
        const QRegularExpressionMatch match = kItem.match(trimmedWhitespaceAndNewlines(raw));
        if (!match.hasMatch()) {
            continue;
        }
        // apt's names are matched without regard to case.
        const QString name = match.captured(1);
        const bool risky =
            name.compare(u"APT::Get::AllowUnauthenticated"_s, Qt::CaseInsensitive) == 0 ||
            name.compare(u"Acquire::AllowInsecureRepositories"_s, Qt::CaseInsensitive) == 0;
        if (risky && aptBoolean(match.captured(2)).value_or(false)) {
            return name + u" \""_s + match.captured(2) + u'"';
        }
    }
    return std::nullopt;
}

std::optional<QString> aptSourceAllowsUnsigned(const QString& text, bool deb822)
{
    const auto risky = [](const QString& option, const QString& value) {
        const QString name = option.trimmed().toLower();
        return (name == u"trusted" || name == u"allow-insecure") &&
               aptBoolean(value).value_or(false);
    };
    if (!deb822) {
        // deb [ name=value name=value ] uri suite components
        static const QRegularExpression kLine(uR"(^deb(?:-src)?\s+\[([^\]]*)\]\s+(\S+))"_s);
        for (const QString& raw : text.split(u'\n')) {
            const QString line = trimmedWhitespaceAndNewlines(raw);
            const QRegularExpressionMatch match = kLine.match(line);
            if (!match.hasMatch()) {
                continue;
            }
            for (const QString& option : splitAtWhitespaceAndNewlines(match.captured(1))) {
                const qsizetype equals = option.indexOf(u'=');
                if (equals > 0 && risky(option.left(equals), option.mid(equals + 1))) {
                    return match.captured(2);
                }
            }
        }
        return std::nullopt;
    }
    // Stanzas of "Field: value" lines, parted by blank lines; "Enabled: no" turns one off.
    struct Stanza
    {
        QString uris;
        bool enabled = true;
        bool unsigned_ = false;
    };
    Stanza stanza;
    std::optional<QString> found;
    const auto close = [&] {
        if (!found && stanza.enabled && stanza.unsigned_) {
            found = stanza.uris;
        }
        stanza = Stanza{};
    };
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimmedWhitespaceAndNewlines(raw);
        if (line.isEmpty()) {
            close();
            continue;
        }
        if (line.startsWith(u'#') || raw.front().isSpace()) {
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) {
            continue;
        }
        const QString field = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (field == u"uris") {
            stanza.uris = value;
        } else if (field == u"enabled") {
            stanza.enabled = aptBoolean(value).value_or(true);
        } else if (risky(field, value)) {
            stanza.unsigned_ = true;
        }
    }
    close();
    return found;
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
