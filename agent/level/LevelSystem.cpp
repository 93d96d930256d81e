// LevelSystem: Level's places and tools on this computer, and the vendor's settings.
#include "agent/level/LevelSystem.h"

#include "agent/level/LevelChecks.h"
#include "os/MainBundle.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

/// Root reads this file and installs what it names, so it must be root's own.
bool isRootsOwnFile(const QString& path)
{
    struct stat info
    {};
    // The path itself is examined, not what it points to: a symbolic link fails the regular-file
    // test below even when its target is root's. A missing file ends here too.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // The owner must be the user this process runs as, and neither group nor others may write:
    // mode 0644 passes, 0664 does not.
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<QUrl> httpsOrigin(const QString& text)
{
    QString trimmed = text;
    // With or without closing slashes, a site gives the same URL. Text made of slashes alone
    // becomes empty, which the validity test refuses.
    while (trimmed.endsWith(u'/')) {
        trimmed.chop(1);
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // Strict parsing makes malformed text invalid instead of repairing it. A bare "?" or "#" at
    // the end already counts as a query or fragment.
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

LevelTools LevelTools::thisMachine(const QString& root)
{
    LevelTools tools;
    tools.packageRoot = root;
    // A private root stands for a whole computer, its service manager included.
    if (!root.isEmpty()) {
        // With root "/r" this becomes "/r/usr/bin/systemctl". The other tools keep their own
        // paths; dpkg is pointed at the root by an argument instead.
        tools.systemctl = root + tools.systemctl;
    }
    return tools;
}

QStringList LevelTools::dpkgArguments(const QStringList& arguments) const
{
    if (packageRoot.isEmpty()) {
        return arguments;
    }
    // The option goes first, ahead of the action and its operands: "--purge level" becomes
    // "--root=/r --purge level".
    return QStringList{u"--root="_s + packageRoot} + arguments;
}

QStringList LevelTools::dpkgQueryArguments(const QStringList& arguments) const
{
    return dpkgArguments(arguments);
}

// Starts from the defaults and replaces them value by value, so it always returns usable settings;
// a refusal is recorded without stopping the rest.
LevelSettings readLevelSettings(const QString& configFile, const QString& root)
{
    LevelSettings settings;
    // Done before the early returns, so that the default keyring is also looked for below the
    // root.
    settings.keyring = root + settings.keyring;
    if (!isRootsOwnFile(configFile)) {
        return settings;
    }
    const auto values = MainBundle::readStringDictionary(configFile);
    if (!values) {
        return settings;
    }
    // The values are the administrator's own text, not personal data.
    if (const auto site = values->constFind(u"LevelDownloadSite"_s); site != values->cend()) {
        // A refused site and a missing one both leave this empty; only the refused one adds a
        // sentence.
        settings.downloadSite = httpsOrigin(*site);
        if (!settings.downloadSite) {
            settings.refused.append(u"LevelDownloadSite \"%1\" is refused: Level is downloaded "
                                    "only from an https address"_s.arg(*site));
        }
    }
    if (const auto keyring = values->constFind(u"LevelKeyring"_s); keyring != values->cend()) {
        if (keyring->startsWith(u'/')) {
            // The root is put before the configured path, not before the default already set: "/r"
            // and "/etc/k.gpg" give "/r/etc/k.gpg".
            settings.keyring = root + *keyring;
        } else {
            settings.refused.append(
                u"LevelKeyring \"%1\" is refused: it must be an absolute path"_s.arg(*keyring));
        }
    }
    if (const auto package = values->constFind(u"LevelPackage"_s);
        package != values->cend() && isDebianPackageName(*package)) {
        settings.package = *package;
    }
    if (const auto maintainer = values->constFind(u"LevelMaintainer"_s);
        maintainer != values->cend() && !maintainer->isEmpty()) {
        settings.maintainer = *maintainer;
    }
    if (const auto delivery = values->constFind(u"LevelKeyDelivery"_s);
        delivery != values->cend()) {
        if (*delivery == u"environment"_s) {
            settings.keyDelivery = LevelKeyDelivery::environment;
        } else if (*delivery != u"standard-input"_s) {
            // The default's own name passes without a change. The match is exact, so "Environment"
            // lands here and the delivery stays on standard input.
            settings.refused.append(u"LevelKeyDelivery \"%1\" is refused: it is "
                                    "\"standard-input\" or \"environment\""_s.arg(*delivery));
        }
    }
    return settings;
}

} // namespace olvane::agent
