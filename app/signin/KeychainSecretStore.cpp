// KeychainSecretStore: secrets in the Secret Service, through the olvane-keychain helper.
#include "app/signin/KeychainSecretStore.h"

#include "base/async/OneShot.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Runs a helper process of its own for each read, write or remove and turns what it prints into a
// Result. runHelper splits the output into a status line and the rest, or gives nothing when the
// run failed; errorFrom then falls back to the code of the operation at hand. The process is
// released through deleteLater because the coroutine may resume inside one of the process's own
// signals, where deleting it directly would be unsafe. Calls share only the program path.
struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

/// What the helper answered: its status line and what follows it.
struct Answer
{
    QByteArray status;
    // Raw bytes after the first newline, so a secret may contain newlines itself.
    QByteArray rest;
};

/// Runs the helper once and waits for its end; nothing when it could not start, did not exit
/// normally with 0, or was killed at the limit.
QCoro::Task<std::optional<Answer>> runHelper(QString program, QStringList arguments,
                                             std::optional<QByteArray> input)
{
    std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
    process->setStandardErrorFile(QProcess::nullDevice());
    OneShot<bool> done;
    // Connected before start(), which can already report a failure to start.
    QObject::connect(process.get(), &QProcess::finished, process.get(),
                     [done] { done.resume(true); });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [done](QProcess::ProcessError error) {
                         // Only a failed start is not followed by finished(). A crash or kill
                         // raises both signals, and reacting here as well would resume `done`
                         // twice.
                         if (error == QProcess::FailedToStart) {
                             done.resume(false);
                         }
                     });
    // A keyring that never answers (a prompt nobody sees) must not keep the helper for good.
    auto* limit = new QTimer(process.get());
    limit->setSingleShot(true);
    // A kill ends in finished() with a crash status, so a timeout takes the ordinary path below
    // and yields nothing. The timer is a child of the process and goes with it.
    QObject::connect(limit, &QTimer::timeout, process.get(), [p = process.get()] { p->kill(); });
    limit->start(
        std::chrono::duration_cast<std::chrono::milliseconds>(KeychainSecretStore::kHelperLimit));
    process->start(program, arguments);
    if (input) {
        process->write(*input);
    }
    // The channel closes once pending data is written. The helper reads a secret up to end of
    // input, so without this a write would hang until the limit.
    process->closeWriteChannel();
    const bool ended = co_await done;
    limit->stop();
    // The exit code means something only after a normal exit, so the status is tested first.
    if (!ended || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        co_return std::nullopt;
    }
    const QByteArray output = process->readAllStandardOutput();
    // "ok\nabc" gives the status "ok" and the rest "abc"; "missing\n" leaves the rest empty.
    // Output without a newline is no answer.
    const qsizetype end = output.indexOf('\n');
    if (end < 0) {
        co_return std::nullopt;
    }
    co_return Answer{output.left(end), output.mid(end + 1)};
}

/// The error an answer other than "ok" or "missing" stands for.
Error errorFrom(const std::optional<Answer>& answer, QStringView fallback)
{
    // The six characters of "error " are cut off, leaving the code; the rest is the message. Any
    // other status is handled like no answer at all.
    if (answer && answer->status.startsWith("error ")) {
        return Error{QString::fromUtf8(answer->status.mid(6)), QString::fromUtf8(answer->rest)};
    }
    return Error{fallback.toString(), u"The keyring helper didn't answer."_s};
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString program)
    : m_program(std::move(program))
{}

QCoro::Task<Result<std::optional<QByteArray>>> KeychainSecretStore::read(QString service,
                                                                         QString account)
{
    // Named first: g++ 12 cannot take a braced list inside a co_await.
    const QStringList arguments{u"read"_s, service, account};
    const std::optional<Answer> answer = co_await runHelper(m_program, arguments, std::nullopt);
    if (answer && answer->status == "missing") {
        // Absence is a success holding an empty optional, so callers can tell it from a keyring
        // that failed.
        co_return std::optional<QByteArray>();
    }
    if (answer && answer->status == "ok") {
        // An empty secret is still a present value here, unlike a missing item.
        co_return std::optional<QByteArray>(answer->rest);
    }
    co_return errorFrom(answer, SecretError::kReadFailed);
}

QCoro::Task<Result<void>> KeychainSecretStore::write(QString service, QString account,
                                                     QByteArray secret)
{
    const QStringList arguments{u"write"_s, service, account};
    const std::optional<Answer> answer = co_await runHelper(m_program, arguments, secret);
    if (answer && answer->status == "ok") {
        co_return Result<void>();
    }
    co_return errorFrom(answer, SecretError::kWriteFailed);
}

QCoro::Task<Result<void>> KeychainSecretStore::remove(QString service, QString account)
{
    const QStringList arguments{u"remove"_s, service, account};
    const std::optional<Answer> answer = co_await runHelper(m_program, arguments, std::nullopt);
    // Removing an item that is not there succeeds, so a repeated removal does no harm.
    if (answer && (answer->status == "ok" || answer->status == "missing")) {
        co_return Result<void>();
    }
    co_return errorFrom(answer, SecretError::kDeleteFailed);
}

bool KeychainSecretStore::isAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QString name = u"org.freedesktop.secrets"_s;
    // A keyring that is not running yet still counts if the bus can start it on demand, hence the
    // second query below. Neither query starts it, and a failed reply counts as unavailable.
    if (bus.interface()->isServiceRegistered(name)) {
        return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

QString KeychainSecretStore::helperBesideProgram()
{
    // Needs a QCoreApplication to exist, and so does constructing the store with its default
    // argument.
    return QCoreApplication::applicationDirPath() + u"/olvane-keychain"_s;
}

} // namespace olvane
