// KeychainSecretStore: secrets in the Secret Service through QtKeychain.
#include "app/signin/KeychainSecretStore.h"

#include "base/async/OneShot.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename JobType>
using JobPointer = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType>
JobPointer<JobType> makeJob(const QString& service, const QString& account)
{
    JobPointer<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

/// Starts the job and waits for its end. The rendezvous resumes through the event loop, so the
/// job is never deleted inside its own signal.
QCoro::Task<void> run(QKeychain::Job* job)
{
    OneShot<bool> done;
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done](QKeychain::Job*) { done.resume(true); });
    job->start();
    co_await done;
}

QString codeFor(QKeychain::Error error, QStringView fallback)
{
    switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretError::kAccessDenied.toString();
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretError::kNoBackend.toString();
    default:
        return fallback.toString();
    }
}

} // namespace

QCoro::Task<Result<std::optional<QByteArray>>> KeychainSecretStore::read(QString service,
                                                                         QString account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::optional<QByteArray>();
    }
    if (job->error() != QKeychain::NoError) {
        co_return Error{codeFor(job->error(), SecretError::kReadFailed), job->errorString()};
    }
    co_return std::optional<QByteArray>(job->binaryData());
}

QCoro::Task<Result<void>> KeychainSecretStore::write(QString service, QString account,
                                                     QByteArray secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(secret);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) {
        co_return Error{codeFor(job->error(), SecretError::kWriteFailed), job->errorString()};
    }
    co_return Result<void>();
}

QCoro::Task<Result<void>> KeychainSecretStore::remove(QString service, QString account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        co_return Error{codeFor(job->error(), SecretError::kDeleteFailed), job->errorString()};
    }
    co_return Result<void>();
}

bool KeychainSecretStore::isAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QString name = u"org.freedesktop.secrets"_s;
    if (bus.interface()->isServiceRegistered(name)) {
        return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace olvane
