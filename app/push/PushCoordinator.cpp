/*
 * Keeps the push state of the app and turns session changes, tokens, silent pushes and
 * notification answers into registrar calls, screen requests and decisions. An answer enters
 * through receive, waits in m_waiting while the session is loading, and is routed by respond once
 * the phase is known. A decision runs as its own coroutine from startDecision through runDecision
 * to decide. Silent pushes queue up so that the stored ids are read again before the handlers run.
 * Until bind has supplied the session, a sign-in registers nothing and screen requests are
 * dropped.
 */
#include "app/push/PushCoordinator.h"

#include "app/core/NotificationDestination.h"

using namespace Qt::StringLiterals;

namespace olvane {

SessionView sessionViewOf(bool isAuthenticated, const std::optional<Me>& me)
{
    // A missing profile means loading only while authenticated. A profile without a role, or one
    // still held after authentication ended, gives signedOut but keeps its email.
    if (!me) {
        return {isAuthenticated ? SessionPhase::loading : SessionPhase::signedOut, std::nullopt};
    }
    if (isAuthenticated && me->role) {
        return {SessionPhase::signedIn, me->email};
    }
    return {SessionPhase::signedOut, me->email};
}

// The registrar and both handlers are built from m_parts, so m_parts must stay declared before
// them in the class. The callbacks hold a QPointer, which makes one that starts after the
// coordinator is gone do nothing.
PushCoordinator::PushCoordinator(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_registrar(m_parts.registrar)
    , m_checkIn({30.0, m_parts.ownDeviceId,
                 [self = QPointer<PushCoordinator>(this)]() -> QCoro::Task<> {
                     if (self && self->m_parts.checkIn) {
                         co_await self->m_parts.checkIn();
                     }
                 },
                 m_parts.clock})
    , m_enrolmentDecided({10.0, m_parts.ownWaitingDeviceId,
                          [self = QPointer<PushCoordinator>(this)] {
                              // Looked up at call time because bind runs after construction;
                              // before it the answer is false.
                              return self && self->m_session.isAuthenticated &&
                                     self->m_session.isAuthenticated();
                          },
                          [self = QPointer<PushCoordinator>(this)]() -> QCoro::Task<bool> {
                              if (!self || !self->m_parts.checkEnrollment) {
                                  co_return false;
                              }
                              const bool ran = co_await self->m_parts.checkEnrollment();
                              co_return ran;
                          },
                          m_parts.clock})
{}

void PushCoordinator::bind(Bound bound)
{
    if (m_bound) {
        return;
    }
    m_bound = true;
    m_session = std::move(bound);
}

QCoro::Task<> PushCoordinator::didRegister(QByteArray deviceToken)
{
    // Two digits per byte: the bytes 0A FF become "0aff". The token is stored first so that the
    // attempt made by credentialChanged can use it.
    m_registrar.setDeviceToken(QString::fromLatin1(deviceToken.toHex()));
    co_await credentialChanged();
}

QCoro::Task<> PushCoordinator::credentialChanged()
{
    QPointer<PushCoordinator> self(this);
    if (m_parts.rereadIds) {
        // The local copy keeps the callable alive if the coordinator is destroyed during the
        // await. The read comes before the attempt so that the registration sees the current ids.
        const std::function<QCoro::Task<>()> reread = m_parts.rereadIds;
        co_await reread();
    }
    if (self) {
        co_await m_registrar.attempt();
    }
}

QCoro::Task<> PushCoordinator::signOut()
{
    QPointer<PushCoordinator> self(this);
    // Copied before the first await, so the removal afterwards doesn't touch m_parts.
    std::function<QCoro::Task<>()> remove = m_parts.removeDeliveredNotifications;
    co_await m_registrar.signOut();
    if (remove) {
        co_await remove();
    }
}

void PushCoordinator::sessionChanged(SessionView view)
{
    if (view.phase == SessionPhase::signedIn && view.email) {
        // Repeated views of the same person don't sign the registrar in again: views for person A,
        // A and then B ask for a service twice.
        if (m_sessionEmail != view.email && m_session.makeTokenService) {
            m_sessionEmail = view.email;
            if (std::shared_ptr<PushTokenService> service = m_session.makeTokenService()) {
                m_registrar.signIn(std::move(service));
            }
        }
    }
    if (view.phase == SessionPhase::signedOut) {
        // Forgetting the email lets the same person get a new token service at the next sign-in.
        m_sessionEmail.reset();
        if (m_waiting) {
            m_waiting->arrivedSignedOut = true;
        }
    }
    // A profile reload never demotes a signed-in session.
    if (view.phase == SessionPhase::loading && m_phase == SessionPhase::signedIn) {
        // m_phase stays signedIn, so answers that arrive during the reload are still acted on at
        // once.
        return;
    }
    // Set before respond, which reads it to decide whether a waiting answer can go ahead.
    m_phase = view.phase;
    respond();
}

void PushCoordinator::receive(PushResponse response)
{
    // A newer answer replaces one that waits; the older is dropped.
    m_waiting = Waiting{std::move(response), m_phase == SessionPhase::signedOut};
    // With a known phase the answer is consumed within this call; while loading it stays in
    // m_waiting until sessionChanged gets here.
    respond();
}

void PushCoordinator::respond()
{
    if (!m_waiting || m_phase == SessionPhase::loading) {
        return;
    }
    // m_waiting is emptied before anything is acted on, so a nested call to respond can't handle
    // the same answer twice.
    const Waiting waiting = *std::exchange(m_waiting, std::nullopt);
    const bool signedIn = m_phase == SessionPhase::signedIn && !waiting.arrivedSignedOut;
    const PushIntent::Value intent = PushIntent::from(waiting.response, signedIn);
    ScreenRouter* router = m_session.router.data();
    if (const auto* inbox = std::get_if<PushIntent::OpenInbox>(&intent)) {
        if (router) {
            // The focus is set before the screen is requested, so it is in place when the alerts
            // screen is asked for.
            router->alertToFocus.set(inbox->notificationId);
            router->requested.set(AppScreen::alerts);
        }
        showMainWindow();
    } else if (const auto* chat = std::get_if<PushIntent::OpenLiveChat>(&intent)) {
        if (router) {
            router->liveChatToOpen.set(chat->liveChatId);
            router->requested.set(AppScreen::chat);
        }
        showMainWindow();
    } else if (const auto* link = std::get_if<PushIntent::OpenLink>(&intent)) {
        openLink(link->link, link->notificationId);
    } else if (const auto* decide = std::get_if<PushIntent::Decide>(&intent)) {
        showMainWindow();
        startDecision(decide->decision, decide->notificationId);
    }
}

void PushCoordinator::openLink(const NotificationLink& link,
                               const std::optional<QString>& notificationId)
{
    // Marked before the routing below, so it happens whichever way the link opens.
    if (notificationId) {
        markOpened(*notificationId);
    }
    ScreenRouter* router = m_session.router.data();
    // The kind is compared without regard to case, and a missing kind matches none of the three
    // names. These three go to the router unresolved, together with the notification id.
    const QString kind = link.kind.value_or(QString()).toLower();
    if (kind == u"device"_s || kind == u"enrolment"_s || kind == u"person"_s) {
        if (router) {
            router->linkToOpen.set(NotificationOpenRequest{link, notificationId});
        }
        showMainWindow();
        return;
    }
    const std::optional<QUrl> base = m_parts.webBase ? m_parts.webBase() : std::nullopt;
    const NotificationDestination::Value destination =
        NotificationDestination::resolve(link, false, std::nullopt, std::nullopt, base);
    // A web destination leaves the main window alone; whatever else resolve returns falls through
    // to the alerts screen.
    if (const auto* web = std::get_if<NotificationDestination::Web>(&destination)) {
        if (m_parts.openInBrowser) {
            m_parts.openInBrowser(web->address);
        }
        return;
    }
    if (router) {
        router->alertToFocus.set(notificationId);
        router->requested.set(AppScreen::alerts);
    }
    showMainWindow();
}

void PushCoordinator::showMainWindow()
{
    if (m_parts.showMainWindow) {
        m_parts.showMainWindow();
    }
}

void PushCoordinator::refreshAlerts()
{
    if (m_phase != SessionPhase::signedIn || !m_session.alerts || !m_session.makeClient) {
        return;
    }
    // Each call makes its own client and moves it into the request; without one nothing is
    // refreshed.
    std::optional<PlatformAPIClient> client = m_session.makeClient();
    if (!client) {
        return;
    }
    m_session.alerts->refresh(std::move(*client), {});
}

void PushCoordinator::markOpened(const QString& notificationId)
{
    if (!m_session.alerts || !m_session.makeClient) {
        return;
    }
    std::optional<PlatformAPIClient> client = m_session.makeClient();
    if (!client) {
        return;
    }
    m_session.alerts->markOpened(notificationId, std::move(*client), {});
}

void PushCoordinator::remoteNotification(const QVariantMap& userInfo)
{
    // With no ids to read again there is nothing to await, so both handlers run within this call.
    if (!m_parts.rereadIds) {
        m_checkIn.handle(userInfo);
        m_enrolmentDecided.handle(userInfo);
        return;
    }
    // Queued before the flag is checked, so a loop that is already running picks it up.
    m_silentPushes.append(userInfo);
    if (!m_handlingSilentPushes) {
        handleSilentPushes(QPointer<PushCoordinator>(this));
    }
}

QCoro::Task<> PushCoordinator::handleSilentPushes(QPointer<PushCoordinator> self)
{
    // QCoro tasks start at once, so the flag is set before remoteNotification returns and a second
    // push can't start another loop.
    self->m_handlingSilentPushes = true;
    // One read at a time; pushes that arrive during it are handled after it, in order.
    for (;;) {
        const std::function<QCoro::Task<>()> reread = self->m_parts.rereadIds;
        co_await reread();
        if (!self) {
            co_return;
        }
        // Takes the whole batch. If push B arrives during the read that A started, that one read
        // serves both, A first. A push added while the handlers run lands in the emptied list and
        // gets a new read.
        const QList<QVariantMap> arrived = std::exchange(self->m_silentPushes, {});
        for (const QVariantMap& userInfo : arrived) {
            self->m_checkIn.handle(userInfo);
            self->m_enrolmentDecided.handle(userInfo);
        }
        if (self->m_silentPushes.isEmpty()) {
            break;
        }
    }
    // No await lies between the empty check and this line, so no push can slip in and be left
    // behind.
    self->m_handlingSilentPushes = false;
}

void PushCoordinator::startDecision(PushDecision decision, const QString& notificationId)
{
    // One decision per notification at a time: a second press while the first is at the prompt
    // or on its way sends nothing.
    if (m_deciding.contains(notificationId)) {
        return;
    }
    // Held until runDecision removes it; decisions on other notifications can run meanwhile.
    m_deciding.insert(notificationId);
    runDecision(QPointer<PushCoordinator>(this), decision, notificationId);
}

QCoro::Task<PushDecider::Outcome> PushCoordinator::decide(PushDecision decision,
                                                          QString notificationId)
{
    // A copy, so the session callbacks outlive the coordinator if it goes away during the prompt.
    const Bound session = m_session;
    if (!session.isAuthenticated || !session.isAuthenticated() || !session.makeClient) {
        co_return PushDecider::SessionChanged{};
    }
    std::optional<PlatformAPIClient> client = session.makeClient();
    if (!client || !m_parts.authenticator) {
        co_return PushDecider::SessionChanged{};
    }
    const std::optional<QString> email = session.userEmail ? session.userEmail() : std::nullopt;
    // The email is taken before the prompt and compared after it. If A signs out and B signs in
    // meanwhile, isAuthenticated is true again but the emails differ, so nothing is sent.
    auto unchanged = [session, email] {
        return session.isAuthenticated() &&
               (session.userEmail ? session.userEmail() : std::nullopt) == email;
    };
    // PushDecider::decide takes a reference, so this shared pointer keeps the authenticator alive
    // across the await.
    const std::shared_ptr<DeviceOwnerAuthenticating> authenticator = m_parts.authenticator;
    QPointer<PushCoordinator> self(this);
    PushDecider::Outcome outcome =
        co_await PushDecider::decide(decision, notificationId, *client, *authenticator, unchanged);
    // Refreshes after a failed or cancelled decision too, and finishes before runDecision moves
    // the focus to the request.
    if (self && self->m_phase == SessionPhase::signedIn && session.alerts) {
        co_await session.alerts->refresh(*client, {});
    }
    co_return outcome;
}

QCoro::Task<> PushCoordinator::runDecision(QPointer<PushCoordinator> self, PushDecision decision,
                                           QString notificationId)
{
    PushDecider::Outcome outcome = co_await self->decide(decision, notificationId);
    if (!self) {
        co_return;
    }
    // Released before decisionEnded is emitted, so a listener can start a new decision on the same
    // notification.
    self->m_deciding.remove(notificationId);
    if (ScreenRouter* router = self->m_session.router.data()) {
        router->alertToFocus.set(notificationId);
        router->requested.set(AppScreen::alerts);
        router->notice.set(pushNoticeFor(outcome));
    }
    Q_EMIT self->decisionEnded(notificationId);
}

} // namespace olvane
