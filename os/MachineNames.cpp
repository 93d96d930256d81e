// MachineNames on Linux: gethostname, /etc/machine-info and the password database.
#include "os/MachineNames.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// machine-info is a few lines; anything larger is not a file we should trust.
constexpr qint64 kMachineInfoCap = 64 * 1024;

// One shell-style value: "double quoted" with backslash escapes, 'single quoted' as is, or bare.
QString unquoteShellValue(QStringView raw)
{
    // Quoted and bare pieces that touch are joined, as in a shell: `Lab" PC"'s'` gives "Lab PCs".
    QString value;
    qsizetype i = 0;
    while (i < raw.size()) {
        const QChar c = raw.at(i);
        if (c == u'"') {
            for (++i; i < raw.size() && raw.at(i) != u'"'; ++i) {
                // The backslash is dropped and the next character taken as it is: `\"` does not
                // end the value, and `\n` gives the letter n. A backslash at the very end is kept.
                if (raw.at(i) == u'\\' && i + 1 < raw.size()) {
                    ++i;
                }
                value += raw.at(i);
            }
            // Steps over the closing quote. If that is missing, the index is already at the end,
            // and the text read so far is the value.
            ++i;
        } else if (c == u'\'') {
            for (++i; i < raw.size() && raw.at(i) != u'\''; ++i) {
                value += raw.at(i);
            }
            ++i;
        } else if (c == u'\\' && i + 1 < raw.size()) {
            value += raw.at(i + 1);
            i += 2;
        } else if (c == u' ' || c == u'\t') {
            break; // an unquoted blank ends the value; what follows would be a comment
        } else {
            value += c;
            ++i;
        }
    }
    return value;
}

QByteArray readMachineInfoFile()
{
    QFile file(qEnvironmentVariable("OLVANE_ROOT") + u"/etc/machine-info"_s);
    // An unreadable file counts as an empty text, which leaves the computer name absent.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(kMachineInfoCap);
}

QString kernelHostname()
{
    // The buffer is zeroed and its last byte is withheld from gethostname, so the name stays
    // terminated even if it is cut short.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return QString::fromLocal8Bit(buffer);
}

struct Account
{
    QString login;
    QString gecos;
};

// getpwuid_r so that the read is safe on any thread.
std::optional<Account> currentAccount()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is not an error to getpwuid_r: it returns 0 and leaves found null, so both
    // are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    // The entry's strings point into the local buffer and must be copied before it goes away.
    return Account{QString::fromLocal8Bit(found->pw_name),
                   found->pw_gecos ? QString::fromLocal8Bit(found->pw_gecos) : QString()};
}

} // namespace

std::optional<QString> shellAssignment(const QByteArray& text, const QString& key)
{
    // The "=" belongs to the prefix, so the key VERSION does not match a line `VERSION_ID=12`.
    const QString prefix = key + u'=';
    std::optional<QString> found;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (!line.startsWith(prefix)) {
            continue;
        }
        // A later assignment wins, as it would when the file is sourced.
        found = unquoteShellValue(QStringView(line).mid(prefix.size())).trimmed();
    }
    // An empty string means the key was assigned no value; nothing means it was not assigned.
    return found;
}

std::optional<QString> prettyHostnameFromMachineInfo(const QByteArray& text)
{
    std::optional<QString> found = shellAssignment(text, u"PRETTY_HOSTNAME"_s);
    if (!found || found->isEmpty()) {
        return std::nullopt;
    }
    return found;
}

QString fullNameFromGecos(const QString& gecos, const QString& loginName)
{
    // For the login "anna", "& Smith,Room 12" gives "Anna Smith". Without a login name the "&"
    // stays.
    QString name = gecos.section(u',', 0, 0);
    if (name.contains(u'&') && !loginName.isEmpty()) {
        name.replace(u'&', loginName.left(1).toUpper() + loginName.mid(1));
    }
    return name.trimmed();
}

std::optional<QString> localHostNameFromHostname(const QString& hostname)
{
    // "desk.lan" gives "desk". The label is taken before the comparison, so
    // "localhost.localdomain" gives nothing too.
    const QString label = hostname.section(u'.', 0, 0).trimmed();
    if (label.isEmpty() || label.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    return label;
}

std::optional<QString> currentLocalHostName()
{
    return localHostNameFromHostname(kernelHostname());
}

MachineNames MachineNames::current()
{
    // Each source fails by itself and leaves the other names filled. Without an account entry the
    // login comes from $USER, and the full name stays empty.
    MachineNames names;
    names.localHostName = currentLocalHostName();
    names.computerName = prettyHostnameFromMachineInfo(readMachineInfoFile());
    if (const std::optional<Account> account = currentAccount()) {
        names.loginName = account->login;
        names.fullName = fullNameFromGecos(account->gecos, account->login);
    } else {
        names.loginName = qEnvironmentVariable("USER");
    }
    return names;
}

} // namespace olvane
