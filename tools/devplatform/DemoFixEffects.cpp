// DemoFixEffects: what a verified demo fix changes in the private root of a development run.
#include "tools/devplatform/DemoFixEffects.h"

#include "tools/devplatform/DevPlatformFixes.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane::devplatform {

namespace {

/// Whether every folder from the root down to `folder` is a folder of its own, not a link that
/// would lead the write out of the root.
bool ownFolders(const QString& root, const QString& folder)
{
    QString path = root;
    for (const QString& part : folder.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        struct stat info
        {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

} // namespace

DemoFixEffects::DemoFixEffects(QString root)
    : m_root(std::move(root))
{}

bool DemoFixEffects::apply(const QString& controlID) const
{
    // Automatic updates need the updater as well as apt's periodic settings.
    const QByteArray updater = "#!/bin/sh\n# Stands in for unattended-upgrades in a development "
                               "run.\nexit 0\n";
    if (controlID == FixCourses::kFixableControl) {
        return write(kUpdatesFile,
                     "APT::Periodic::Update-Package-Lists \"1\";\n"
                     "APT::Periodic::Unattended-Upgrade \"1\";\n",
                     false) &&
               write(kUpdater, updater, true);
    }
    if (controlID == FixCourses::kRestartControl) {
        return write(kSecurityFile,
                     "APT::Periodic::Unattended-Upgrade \"1\";\n"
                     "Unattended-Upgrade::Origins-Pattern {\n"
                     "    \"origin=Debian,codename=${distro_codename}-security,"
                     "label=Debian-Security\";\n};\n",
                     false) &&
               write(kUpdater, updater, true);
    }
    return false;
}

bool DemoFixEffects::write(const QString& path, const QByteArray& bytes, bool executable) const
{
    if (!m_root.startsWith(u'/')) {
        return false;
    }
    const QString target = m_root + path;
    const QString folder = QFileInfo(target).path();
    if (!ownFolders(m_root, folder)) {
        return false;
    }
    const QByteArray temporary = QFile::encodeName(folder + u"/.olvane-demo.tmp"_s);
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               executable ? 0755 : 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                         ::fchmod(fd, executable ? 0755 : 0644) == 0;
    ::close(fd);
    // The rename puts the file in place of a link there, never into what the link names.
    if (!written || ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace olvane::devplatform
