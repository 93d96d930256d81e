// PackageRoot: what a private dpkg root needs for maintainer scripts (dpkg runs them chrooted
// there: a shell and sleep with their libraries), and apt's own health check of such a root.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace olvane::test {

/// Makes a maintainer script of the package folder `tree` executable, as dpkg-deb requires.
inline bool makeScriptExecutable(const QString& tree, const QString& script)
{
    return QFile::setPermissions(tree + QStringLiteral("/DEBIAN/") + script,
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                     QFile::ExeOther);
}

/// Builds the package folder `tree` into `tree`.deb; dpkg-deb's complaint, empty when it built.
inline QString buildPackage(const QString& tree)
{
    QProcess build;
    build.start(QStringLiteral("/usr/bin/dpkg-deb"),
                {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree,
                 tree + QStringLiteral(".deb")});
    if (!build.waitForFinished(60000)) {
        return QStringLiteral("dpkg-deb did not end");
    }
    if (build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0) {
        const QString complaint = QString::fromUtf8(build.readAllStandardError()).trimmed();
        return complaint.isEmpty() ? QStringLiteral("dpkg-deb failed") : complaint;
    }
    return {};
}

/// Copies /bin/dash (as /bin/sh) and /bin/sleep with the libraries they load into `root`.
inline bool giveRootAShell(const QString& root)
{
    QProcess ldd;
    ldd.start(QStringLiteral("/usr/bin/ldd"),
              {QStringLiteral("/bin/dash"), QStringLiteral("/bin/sleep")});
    if (!ldd.waitForFinished(10000)) {
        return false;
    }
    QStringList files;
    static const QRegularExpression library(QStringLiteral(R"((/\S+\.so[.\d]*)\s)"));
    for (auto match = library.globalMatch(QString::fromUtf8(ldd.readAll()) + u' ');
         match.hasNext();) {
        files.append(match.next().captured(1));
    }
    files.removeDuplicates();
    const auto copy = [&](const QString& from, const QString& to) {
        QDir().mkpath(QFileInfo(root + to).path());
        QFile::remove(root + to);
        return QFile::copy(from, root + to) &&
               QFile::setPermissions(root + to, QFile::ReadOwner | QFile::ExeOwner |
                                                    QFile::ReadOther | QFile::ExeOther);
    };
    bool copied = copy(QStringLiteral("/bin/dash"), QStringLiteral("/bin/sh")) &&
                  copy(QStringLiteral("/bin/sleep"), QStringLiteral("/bin/sleep"));
    for (const QString& file : files) {
        copied = copied && copy(QFileInfo(file).canonicalFilePath(), file);
    }
    return copied;
}

/// `apt-get check` on the packages of `root` (its caches in `scratch`): its exit status and
/// what it said. 0 and no "E:" line when dpkg was left as it should be.
inline std::pair<int, QString> aptCheck(const QString& root, const QString& scratch)
{
    for (const char* folder : {"/cache", "/state/lists/partial", "/parts"}) {
        QDir().mkpath(scratch + QLatin1String(folder));
    }
    QProcess apt;
    apt.setProcessChannelMode(QProcess::MergedChannels);
    apt.start(
        QStringLiteral("/usr/bin/apt-get"),
        {QStringLiteral("-o"),
         QStringLiteral("Dir::State::status=") + root + QStringLiteral("/var/lib/dpkg/status"),
         QStringLiteral("-o"), QStringLiteral("Dir::Cache=") + scratch + QStringLiteral("/cache"),
         QStringLiteral("-o"), QStringLiteral("Dir::State=") + scratch + QStringLiteral("/state"),
         QStringLiteral("-o"), QStringLiteral("Dir::Etc::SourceList=/dev/null"),
         QStringLiteral("-o"),
         QStringLiteral("Dir::Etc::SourceParts=") + scratch + QStringLiteral("/parts"),
         QStringLiteral("check")});
    if (!apt.waitForFinished(60000)) {
        apt.kill();
        apt.waitForFinished();
        return {-1, QStringLiteral("apt-get check didn't finish")};
    }
    return {apt.exitStatus() == QProcess::NormalExit ? apt.exitCode() : -1,
            QString::fromUtf8(apt.readAll())};
}

/// What `dpkg --audit` finds half done below `root` (unpacked, half set up, waiting for
/// triggers, needing a reinstall); empty when nothing is. apt-get check does not name a package
/// whose set-up failed cleanly; this does.
inline QString dpkgAudit(const QString& root)
{
    QProcess dpkg;
    dpkg.setProcessChannelMode(QProcess::MergedChannels);
    dpkg.start(QStringLiteral("/usr/bin/dpkg"),
               {QStringLiteral("--root=") + root, QStringLiteral("--audit")});
    if (!dpkg.waitForFinished(60000)) {
        dpkg.kill();
        dpkg.waitForFinished();
        return QStringLiteral("dpkg --audit didn't finish");
    }
    return QString::fromUtf8(dpkg.readAll()).trimmed();
}

} // namespace olvane::test
