// AgentConfig: the agent's settings, read from a file only root can change.
#include "agent/core/AgentConfig.h"

#include "os/LoopbackHost.h"
#include "os/MainBundle.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace olvane::agent {

namespace {

constexpr std::int64_t kRacyNs = 100'000'000;

/// Root reads this file, so anyone who could change it could send the device token elsewhere.
/// Nothing when it may be used, else why not.
std::optional<QString> untrustedBecause(const QString& path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("there is no settings file at %1: write a property list there with "
                              "APIBaseURL set to the platform's https address, owned by root "
                              "and writable only by root (mode 0644)")
            .arg(path);
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("the settings at %1 are not a regular file").arg(path);
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("the settings file %1 is refused: it belongs to uid %2, not root")
            .arg(path)
            .arg(info.st_uid);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral("the settings file %1 is refused: other accounts may change it "
                              "(mode %2); make it writable only by root")
            .arg(path)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return std::nullopt;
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

AgentSettings::AgentSettings(QString path, Reader reader)
    : m_path(std::move(path))
    , m_reader(std::move(reader))
{}

const AgentConfig& AgentSettings::current()
{
    struct stat info
    {};
    Stamp stamp;
    if (::lstat(QFile::encodeName(m_path).constData(), &info) == 0) {
        stamp = Stamp{true,
                      info.st_dev,
                      info.st_ino,
                      info.st_size,
                      info.st_mode,
                      info.st_uid,
                      std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                      std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
    }
    if (stamp != m_stamp) {
        m_stamp = stamp;
        m_config = m_reader(m_path);
        // A change within the file system's time granularity of this read could leave the
        // same stamp: such a read is not trusted for the next use.
        timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        if (stamp.exists && nowNs - stamp.changedNs < kRacyNs) {
            m_stamp.reset();
        }
    }
    return m_config;
}

AgentConfig readAgentConfig(const QString& path)
{
    AgentConfig config;
    if (const auto untrusted = untrustedBecause(path)) {
        config.problem = untrusted;
        return config;
    }
    const auto values = MainBundle::readStringDictionary(path);
    if (!values) {
        config.problem = QStringLiteral("the settings file %1 is not a property list").arg(path);
        return config;
    }
    if (const auto base = values->constFind(QStringLiteral("APIBaseURL")); base != values->cend()) {
        config.apiBaseURL = usableBaseURL(*base);
        if (!config.apiBaseURL) {
            // The address is the administrator's own text, not personal data.
            config.problem = QStringLiteral("APIBaseURL \"%1\" in %2 is refused: only https "
                                            "addresses, or http to this computer, are used")
                                 .arg(*base, path);
        }
    } else {
        config.problem = QStringLiteral("the settings file %1 has no APIBaseURL").arg(path);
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
