// SurveyTree: a small system tree for the survey's tests: a dpkg status file, unit folders and the
// tools' own server files, some of them hostile.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane::agent::test {

inline bool put(const QString& root, const QString& path, const QByteArray& bytes)
{
    const QString full = root + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray stanza(const char* package, const char* version,
                         const char* status = "install ok installed")
{
    QByteArray text = QByteArray("Package: ") + package + "\nStatus: " + status +
                      "\nPriority: optional\nSection: admin\nInstalled-Size: 1024\n"
                      "Maintainer: Debian <debian@example.org>\nArchitecture: amd64\n";
    if (version) {
        text += QByteArray("Version: ") + version + "\n";
    }
    text += "Description: a package\n a long description\n .\n with a paragraph\n\n";
    return text;
}

/// A computer with Puppet (its server in puppet.conf), the Zabbix agent (server in its
/// key-value file), the Tactical RMM agent (server in its JSON file), xrdp, fail2ban and
/// BorgBackup installed; ClamAV removed with only its configuration left; FusionInventory whose
/// server file is a FIFO, OCS Inventory whose server file is a link to /etc/shadow and the
/// Bacula file daemon with a 1 GB sparse file where its configuration would be.
inline bool writeRealisticTree(const QString& root)
{
    QByteArray status;
    status += stanza("base-files", "12.4+deb12u5");
    status += stanza("puppet-agent", "7.23.0-1+deb12u1");
    status += stanza("zabbix-agent", "1:6.0.14+dfsg-1+b1");
    status += stanza("clamav-daemon", "1.4.6+dfsg-0+deb12u1", "deinstall ok config-files");
    status += stanza("xrdp", "0.9.21.1-1+deb12u3");
    status += stanza("fail2ban", "1.0.2-2");
    status += stanza("borgbackup", "1.2.4-1");
    status += stanza("fusioninventory-agent", "1:2.6-3");
    status += stanza("ocsinventory-agent", "2:2.10.0-3");
    status += stanza("bacula-fd", "9.6.7-7");
    bool ok = put(root, QStringLiteral("/var/lib/dpkg/status"), status);
    for (const char* unit : {"puppet.service", "zabbix-agent.service", "xrdp.service",
                             "fail2ban.service", "ssh.service", "tacticalagent.service"}) {
        ok = ok && put(root, QStringLiteral("/usr/lib/systemd/system/") + QString::fromLatin1(unit),
                       "[Unit]\n");
    }
    ok = ok && put(root, QStringLiteral("/etc/systemd/system/multi-user.target.wants/README"), "");
    ok = ok && put(root, QStringLiteral("/etc/puppet/puppet.conf"),
                   "[main]\n# server = old.example.com\n[agent]\nserver = Puppet.Example.COM\n");
    ok = ok && put(root, QStringLiteral("/etc/zabbix/zabbix_agentd.conf"),
                   "Server=127.0.0.1\nServerActive=zabbix.example.net:10051\n");
    ok = ok && put(root, QStringLiteral("/usr/local/bin/tacticalagent"), "#!/bin/sh\n");
    ok = ok && put(root, QStringLiteral("/etc/tacticalagent"),
                   R"({"agentid":"abc","baseurl":"https://api.rmm.example.org/","token":"t"})");
    ok = ok && QDir().mkpath(root + QStringLiteral("/etc/fusioninventory")) &&
         ::mkfifo(
             QFile::encodeName(root + QStringLiteral("/etc/fusioninventory/agent.cfg")).constData(),
             0644) == 0;
    ok = ok && QDir().mkpath(root + QStringLiteral("/etc/ocsinventory")) &&
         ::symlink(
             "/etc/shadow",
             QFile::encodeName(root + QStringLiteral("/etc/ocsinventory/ocsinventory-agent.cfg"))
                 .constData()) == 0;
    ok = ok && QDir().mkpath(root + QStringLiteral("/etc/bacula"));
    if (ok) {
        const int fd = ::open(
            QFile::encodeName(root + QStringLiteral("/etc/bacula/bacula-fd.conf")).constData(),
            O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ok = fd >= 0 && ::ftruncate(fd, 1LL << 30) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return ok;
}

} // namespace olvane::agent::test
