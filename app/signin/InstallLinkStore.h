// InstallLinkStore: keeps an install link's token until enrolment used it, and asks the person
// whether to join.
#pragma once

#include "app/signin/AlertPresenter.h"
#include "app/signin/SecretStore.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

/// The person's answer to the join questions.
enum class JoinAnswer { notNow, company, personal };

/// Holds the token of the last install link in the secret store (service
/// "net.olvane.installlink", account "token") and publishes whether one waits for enrolment.
/// One shared instance per process, created before launch finishes so that a link that launched
/// the app is not missed. Main thread only.
class InstallLinkStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)

public:
    /// How long after the store's creation a link that launched the app may still arrive.
    static constexpr Duration kLaunchLinkWait = std::chrono::milliseconds(1500);

    /// Starts reading whether a token from an earlier launch waits.
    InstallLinkStore(std::shared_ptr<SecretStore> secrets, Clock* clock = &Clock::system(),
                     QObject* parent = nullptr);

    /// The process's store on the process's secret store, made on first use; never freed.
    static InstallLinkStore& shared();

    const QString service = QStringLiteral("net.olvane.installlink");
    const QString account = QStringLiteral("token");
    /// The calendar time at which the store was created.
    const QDateTime started;

    /// A token is stored and waits for enrolment.
    bool waiting() const { return m_waiting; }
    void setWaiting(bool waiting);

    /// Stores the token of a link that arrived, updates `waiting` from what can be read back,
    /// then announces installLinkReceived.
    QCoro::Task<> receive(QString token);
    /// Replaces the stored token in one step; a failure is logged and goes no further.
    QCoro::Task<> saveToken(QString token);
    /// The stored token; nothing when none is stored, it cannot be read, or it is not UTF-8.
    QCoro::Task<std::optional<QString>> storedToken();
    /// Deletes the stored token (after "Not now" or a successful enrolment with it).
    QCoro::Task<> removeToken();
    /// Sets `waiting` from the secret store; the constructor starts it.
    QCoro::Task<> refreshWaiting();

    /// At once when a token is stored; otherwise until kLaunchLinkWait has passed since the store
    /// was created, on the continuous clock. A cancelled wait ends quietly.
    QCoro::Task<> waitForLaunchLink(CancellationToken cancel);

    /// "Join this computer to <company or "your company">[ as <e-mail>]?".
    static QString joinTitle(const std::optional<QString>& companyName,
                             const std::optional<QString>& email);
    /// Asks whether to join and whether the computer is the company's; anything but the first
    /// button of the first question is "Not now", anything but the first of the second personal.
    static QCoro::Task<JoinAnswer> confirmJoin(AlertPresenter& alerts,
                                               std::optional<QString> companyName,
                                               std::optional<QString> email);
    /// The first question and the second, as shown.
    static AlertRequest joinQuestion(const std::optional<QString>& companyName,
                                     const std::optional<QString>& email);
    static AlertRequest ownershipQuestion();

Q_SIGNALS:
    void waitingChanged(bool waiting);
    /// An install link arrived; enrolment runs again.
    void installLinkReceived();

private:
    std::shared_ptr<SecretStore> m_secrets;
    Clock* m_clock;
    Duration m_startedContinuous;
    bool m_waiting = false;
};

} // namespace olvane
