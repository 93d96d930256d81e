// PushCoordinator: the one object through which everything about push passes: the token, silent
// pushes, the person's answers to platform notifications and the decisions taken from them.
#pragma once

#include "app/core/ScreenRouter.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/platform/ProfileRecords.h"
#include "app/push/PushDecider.h"
#include "app/push/PushPayload.h"
#include "app/push/PushRegistrar.h"
#include "app/push/SilentPushes.h"
#include "os/DeviceOwnerAuthentication.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// The coordinator's view of the sign-in session.
enum class SessionPhase { loading, signedIn, signedOut };

struct SessionView
{
    SessionPhase phase = SessionPhase::loading;
    std::optional<QString> email;
    friend bool operator==(const SessionView&, const SessionView&) = default;
};

/// Signed in for push only with a loaded profile that has a platform role; a profile still
/// loading is `loading`.
SessionView sessionViewOf(bool isAuthenticated, const std::optional<Me>& me);

/// Main thread only; lives for the whole process.
class PushCoordinator final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        PushRegistrar::Setup registrar;
        std::shared_ptr<DeviceOwnerAuthenticating> authenticator;
        Clock* clock = &Clock::system();
        /// This computer's registered device id (check-in pushes).
        std::function<std::optional<QString>()> ownDeviceId;
        /// This computer's registration waiting for a decision (enrolment-decided pushes).
        std::function<std::optional<QString>()> ownWaitingDeviceId;
        /// Reads this computer's stored ids again; awaited before a silent push or a
        /// registration asks for them (the secret store answers asynchronously).
        std::function<QCoro::Task<>()> rereadIds;
        /// The check-in a check-in push asks for.
        std::function<QCoro::Task<>()> checkIn;
        /// The enrolment re-check; true when it ran.
        std::function<QCoro::Task<bool>()> checkEnrollment;
        std::function<void(const QUrl&)> openInBrowser;
        std::function<std::optional<QUrl>()> webBase;
        std::function<void()> showMainWindow;
        /// Removes the app's delivered notifications.
        std::function<QCoro::Task<>()> removeDeliveredNotifications;
    };

    /// What `bind` gives the coordinator: the screens it asks for and the signed-in session.
    struct Bound
    {
        QPointer<ScreenRouter> router;
        QPointer<AlertsStore> alerts;
        std::function<bool()> isAuthenticated;
        std::function<std::optional<QString>()> userEmail;
        /// A platform client for one use; none when the sign-in service is gone.
        std::function<std::optional<PlatformAPIClient>()> makeClient;
        /// The token service for a newly signed-in person; none without a usable base address.
        std::function<std::shared_ptr<PushTokenService>()> makeTokenService;
    };

    explicit PushCoordinator(Parts parts, QObject* parent = nullptr);

    PushRegistrar& registrar() { return m_registrar; }
    SessionPhase phase() const { return m_phase; }

    /// Only the first call has an effect.
    void bind(Bound bound);
    bool isBound() const { return m_bound; }

    /// The system's token: registered as lower-case hexadecimal.
    QCoro::Task<> didRegister(QByteArray deviceToken);
    /// The device credential changed: registers again when the device id did.
    QCoro::Task<> credentialChanged();
    /// Before sign-out: forgets the token (within 8 s), then removes the delivered notifications.
    QCoro::Task<> signOut();
    void sessionChanged(SessionView view);
    /// A person's answer to a platform notification; it waits while the session is unknown.
    void receive(PushResponse response);
    /// A platform notification arrived while the app is in front.
    void refreshAlerts();
    /// Every remote notification: the check-in push, then the enrolment-decided push.
    void remoteNotification(const QVariantMap& userInfo);
    void openLink(const NotificationLink& link, const std::optional<QString>& notificationId);
    void showMainWindow();

    /// Decisions on their way, by notification id (a second press sends nothing).
    const QSet<QString>& deciding() const { return m_deciding; }

Q_SIGNALS:
    /// A decision ended and its outcome was shown.
    void decisionEnded(const QString& notificationId);

private:
    struct Waiting
    {
        PushResponse response;
        bool arrivedSignedOut = false;
    };

    void respond();
    void startDecision(PushDecision decision, const QString& notificationId);
    void markOpened(const QString& notificationId);
    static QCoro::Task<> runDecision(QPointer<PushCoordinator> self, PushDecision decision,
                                     QString notificationId);
    QCoro::Task<PushDecider::Outcome> decide(PushDecision decision, QString notificationId);

    /// Hands the silent pushes that arrived to the handlers, in order, each after the ids
    /// were read again.
    static QCoro::Task<> handleSilentPushes(QPointer<PushCoordinator> self);

    Parts m_parts;
    PushRegistrar m_registrar;
    QList<QVariantMap> m_silentPushes;
    bool m_handlingSilentPushes = false;
    CheckInNowHandler m_checkIn;
    EnrolmentDecidedHandler m_enrolmentDecided;
    Bound m_session;
    bool m_bound = false;
    SessionPhase m_phase = SessionPhase::loading;
    std::optional<Waiting> m_waiting;
    std::optional<QString> m_sessionEmail;
    QSet<QString> m_deciding;
};

} // namespace olvane
