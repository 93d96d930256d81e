// AgentConfig: the agent's settings, read from a file only root can change.
#include "agent/core/AgentConfig.h"

#include "os/LoopbackHost.h"
#include "os/PropertyList.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

constexpr std::int64_t kRacyNs = 100'000'000;
// A few keys; a settings file larger than this is not one an administrator wrote.
constexpr qint64 kLargestFile = 1024 * 1024;

QString tooLarge(const QString& path)
{
    return QStringLiteral("the settings file %1 is refused: it is larger than %2 bytes")
        .arg(path)
        .arg(kLargestFile);
}

/// Root reads this file, so anyone who could change it could send the device token elsewhere.
/// Nothing when the file as opened may be used, else why not.
std::optional<QString> untrustedBecause(const QString& path, const struct stat& info)
{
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
    if (info.st_size > kLargestFile) {
        return tooLarge(path);
    }
    return std::nullopt;
}

/// The file's bytes, or why it gives no settings. What decides whether the file may be used and
/// what is read come from one open file, so a file put in its place in between is never half
/// believed.
Result<QByteArray> trustedBytes(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return Error{u"missing"_s,
                         QStringLiteral("there is no settings file at %1: write a property list "
                                        "there with APIBaseURL set to the platform's https "
                                        "address, owned by root and writable only by root "
                                        "(mode 0644)")
                             .arg(path)};
        }
        if (error == ELOOP) {
            return Error{u"refused"_s,
                         QStringLiteral("the settings at %1 are not a regular file").arg(path)};
        }
        return Error{u"unreadable"_s, QStringLiteral("the settings file %1 cannot be opened: %2")
                                          .arg(path, QString::fromLocal8Bit(std::strerror(error)))};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Error{u"unreadable"_s,
                     QStringLiteral("the settings file %1 cannot be opened").arg(path)};
    }
    struct stat info
    {};
    if (::fstat(fd, &info) != 0) {
        return Error{u"unreadable"_s,
                     QStringLiteral("the settings file %1 cannot be inspected").arg(path)};
    }
    if (const auto untrusted = untrustedBecause(path, info)) {
        return Error{u"refused"_s, *untrusted};
    }
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile) {
        return Error{u"refused"_s, tooLarge(path)};
    }
    return bytes;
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

AgentSettings::Stamp AgentSettings::stampNow() const
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0) {
        return {};
    }
    return Stamp{true,
                 info.st_dev,
                 info.st_ino,
                 info.st_size,
                 info.st_mode,
                 info.st_uid,
                 std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                 std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

const AgentConfig& AgentSettings::current()
{
    const Stamp stamp = stampNow();
    if (stamp != m_stamp) {
        m_stamp = stamp;
        m_config = m_reader(m_path);
        // A change within the file system's time granularity of this read could leave the
        // same stamp, and a file changed during the read may not be what was read: neither
        // read is trusted for the next use.
        timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        if ((stamp.exists && nowNs - stamp.changedNs < kRacyNs) || stampNow() != stamp) {
            m_stamp.reset();
        }
    }
    return m_config;
}

AgentConfig readAgentConfig(const QString& path)
{
    AgentConfig config;
    const Result<QByteArray> bytes = trustedBytes(path);
    if (!bytes) {
        config.problem = bytes.error().message;
        return config;
    }
    const PropertyList::Document root = PropertyList::parse(*bytes);
    if (!root) {
        config.problem = QStringLiteral("the settings file %1 is not a property list").arg(path);
        return config;
    }
    const Result<QMap<QString, QString>> values = PropertyList::stringDictionary(root.get());
    if (!values) {
        config.problem =
            QStringLiteral("the settings file %1 is refused: %2").arg(path, values.error().message);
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
