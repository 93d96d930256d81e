/*
 * Turns start at login on and off through one desktop entry file in the user's autostart folder.
 * live() settles the entry's path and the program to start, registerItem() writes the file and
 * unregisterItem() deletes it. The object keeps only those two strings: status() reads the file
 * afresh, so a change made by the desktop itself shows at the next call.
 */
#include "os/linux/AutostartLoginItems.h"

#include "base/files/Files.h"
#include "os/DesktopEntries.h"
#include "os/MainBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

constexpr qint64 kAutostartEntryCap = 64 * 1024;

// The backslashes go in during a single pass, so an added one is not escaped again. For the
// percent sign, /opt/50% off/app becomes "/opt/50%% off/app", quotes included.
QString quotedExecArgument(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    // Exec needs "%" doubled even inside quotes.
    quoted.replace(u"%"_s, u"%%"_s);
    return u'"' + quoted + u'"';
}

} // namespace

AutostartLoginItems::AutostartLoginItems(QString entryPath, QString program)
    : m_entryPath(std::move(entryPath))
    , m_program(std::move(program))
{}

QString AutostartLoginItems::defaultEntryPath(const QString& applicationId)
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an empty one: it would depend on the working
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + u"/.config"_s;
    }
    return QDir::cleanPath(base) + u"/autostart/"_s + applicationId + u".desktop"_s;
}

AutostartLoginItems AutostartLoginItems::live()
{
    const QString id = MainBundle::identifier().value_or(u"com.olvane"_s);
    QString program = QCoreApplication::applicationFilePath();
    if (const std::optional<QString> bundle = MainBundle::path()) {
        program = *bundle + u"/Contents/MacOS/Olvane"_s;
    }
    return AutostartLoginItems(defaultEntryPath(id), program);
}

// The argument stands outside the quotes, or it would become part of the program's path.
QByteArray AutostartLoginItems::entryText(const QString& program)
{
    return (u"[Desktop Entry]\n"
            u"Type=Application\n"
            u"Name=Olvane\n"
            u"Exec="_s +
            quotedExecArgument(program) + u' ' + kAtLoginArgument.toString() +
            u"\n"
            u"X-GNOME-Autostart-enabled=true\n"_s)
        .toUtf8();
}

LoginItems::Status AutostartLoginItems::status() const
{
    Result<QByteArray> bytes = readFileCapped(m_entryPath, kAutostartEntryCap, true);
    if (!bytes) {
        return Status::notRegistered;
    }
    const auto group = desktopEntryGroup(QString::fromUtf8(*bytes));
    if (!group) {
        return Status::notRegistered;
    }
    // Only these exact lower-case values switch the entry off; another spelling, such as True,
    // does not.
    if (group->value(u"Hidden"_s).trimmed() == u"true"_s ||
        group->value(u"X-GNOME-Autostart-enabled"_s).trimmed() == u"false"_s) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

Result<void> AutostartLoginItems::registerItem()
{
    // The autostart folder may not exist yet, so it is made before the write.
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    if (Result<void> made = makeDirectory(folder, 0700); !made) {
        return made.error();
    }
    return writeFileAtomically(m_entryPath, entryText(m_program), 0644);
}

Result<void> AutostartLoginItems::unregisterItem()
{
    // An entry already gone is the wanted result, so ENOENT counts as success and unregistering
    // twice does no harm.
    if (::unlink(QFile::encodeName(m_entryPath).constData()) != 0 && errno != ENOENT) {
        return Error{u"unlinkFailed"_s, QString::fromLocal8Bit(std::strerror(errno))};
    }
    return {};
}

} // namespace olvane
