// olvane-keychain: one Secret Service operation in a process of its own. Once a keyring answers,
// its library loads GLib's object and bus libraries and starts their threads, and none of them
// can be unloaded: the app would keep them for the rest of its life for a few reads a start.
// Arguments: read, write or remove, then the service and the account; a write's secret comes on
// standard input. Output: see KeychainSecretStore.
#include "app/signin/SecretStore.h"

#include <QCoreApplication>
#include <QFile>
#include <qt6keychain/keychain.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString codeFor(QKeychain::Error error, QStringView fallback)
{
    switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return olvane::SecretError::kAccessDenied.toString();
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return olvane::SecretError::kNoBackend.toString();
    default:
        return fallback.toString();
    }
}

void put(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // A keyring can wait for good on a prompt nobody answers; an app that crashed or was killed
    // meanwhile must not leave this process behind.
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        return 1;
    }
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString operation = arguments.value(0);
    if (arguments.size() != 3 ||
        !QStringList{u"read"_s, u"write"_s, u"remove"_s}.contains(operation)) {
        std::fputs("usage: olvane-keychain read|write|remove SERVICE ACCOUNT\n", stderr);
        return 2;
    }
    const QString& service = arguments[1];
    std::unique_ptr<QKeychain::Job> job;
    QStringView fallback;
    if (operation == u"read"_s) {
        job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        fallback = olvane::SecretError::kReadFailed;
    } else if (operation == u"write"_s) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            return 2;
        }
        auto write = std::make_unique<QKeychain::WritePasswordJob>(service);
        write->setBinaryData(input.readAll());
        job = std::move(write);
        fallback = olvane::SecretError::kWriteFailed;
    } else {
        job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        fallback = olvane::SecretError::kDeleteFailed;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(arguments[2]);
    // Queued: a job that fails at once finishes inside start(), before the loop runs.
    QObject::connect(job.get(), &QKeychain::Job::finished, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    job->start();
    QCoreApplication::exec();

    if (job->error() == QKeychain::NoError) {
        put("ok\n");
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job.get())) {
            put(read->binaryData());
        }
    } else if (job->error() == QKeychain::EntryNotFound) {
        put("missing\n");
    } else {
        put("error " + codeFor(job->error(), fallback).toUtf8() + '\n' +
            job->errorString().toUtf8());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
