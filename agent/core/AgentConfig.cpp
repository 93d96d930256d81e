// AgentConfig: the agent's settings, read from a file only root can change.
#include "agent/core/AgentConfig.h"

#include "os/LoopbackHost.h"
#include "os/MainBundle.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace olvane::agent {

namespace {

/// Root reads this file, so anyone who could change it could send the device token elsewhere.
bool isTrustedFile(const QString& path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::optional<QString> usableBaseURL(const QString& value)
{
    QString text = value;
    if (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https") ||
        (scheme == QStringLiteral("http") && isLoopbackHost(url.host()))) {
        return text;
    }
    return std::nullopt;
}

QList<QUrl> usableServiceURLs(const QString& value)
{
    QList<QUrl> services;
    for (const QString& item :
         value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (const auto usable = usableBaseURL(item)) {
            services.append(QUrl(item, QUrl::StrictMode));
        }
    }
    return services;
}

AgentConfig readAgentConfig(const QString& path)
{
    AgentConfig config;
    if (!isTrustedFile(path)) {
        return config;
    }
    const auto values = MainBundle::readStringDictionary(path);
    if (!values) {
        return config;
    }
    if (const auto base = values->constFind(QStringLiteral("APIBaseURL")); base != values->cend()) {
        config.apiBaseURL = usableBaseURL(*base);
    }
    if (const auto group = values->constFind(QStringLiteral("AdministratorsGroup"));
        group != values->cend() && !group->isEmpty()) {
        config.administratorsGroup = *group;
    }
    if (const auto services = values->constFind(QStringLiteral("PublicIPServices"));
        services != values->cend()) {
        config.publicIPServices = usableServiceURLs(*services);
    }
    return config;
}

} // namespace olvane::agent
