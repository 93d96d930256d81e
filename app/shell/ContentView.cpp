/*
 * Joins the sidebar, the shown screen and the app's services into the signed-in window. m_screen
 * holds the current choice: setScreen stores it, moves the sidebar's selection and has showDetail
 * build a fresh widget for it. Profile and sign-in changes replace the sidebar as a whole, while
 * an alert count only updates its badge. Requests from elsewhere in the app arrive through the
 * router, and a notification's link is worked out by openRequest before it ends in a screen or the
 * browser. The long-running work is done in coroutines that hold the view by QPointer and look at
 * it again after waiting.
 */
#include "app/shell/ContentView.h"

#include "app/admin/AlertsScreen.h"
#include "app/admin/CompanyScreens.h"
#include "app/agentlink/AgentManager.h"
#include "app/assistant/LanguageModelAssistant.h"
#include "app/assistant/ScriptedAssistant.h"
#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/chatwindow/ChatScreenHost.h"
#include "app/compliancescreens/ComplianceDetailPage.h"
#include "app/core/MonitorCompliance.h"
#include "app/core/NotificationDestination.h"
#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/devicescreens/DeviceScreenInWindow.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/AppEventDelivery.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/CompanyStore.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/shell/AppSettingsScreen.h"
#include "app/shell/AppSidebar.h"
#include "app/signin/AgentLink.h"
#include "app/signin/EnrollmentRun.h"
#include "app/signin/InstallLinkStore.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "base/async/AwaitAll.h"
#include "base/text/TextUnits.h"
#include "os/MainBundle.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// Where a company screen stands for someone who may not see it: the canvas alone.
class EmptyScreen final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), OVNColor::canvas().resolved());
    }
};

/// The chat window's view of the app: clients from the sign-in service, the profile, the
/// agent, the defaults and the desktop's notifications.
class ShellChatHost final : public ChatScreenHost
{
public:
    explicit ShellChatHost(OlvaneApp& app)
        : m_app(app)
    {
        // Passes the session's change on as the host's own signal, so the chat side learns of a
        // new profile without knowing PlatformSession.
        connect(&app.platformSession(), &PlatformSession::changed, this,
                &ChatScreenHost::meChanged);
    }

    PlatformAPIClient makeClient() override { return m_app.makeClient(); }
    std::optional<Me> me() const override { return m_app.platformSession().me(); }
    std::shared_ptr<AgentRecipeLogsSource> agentRecipeLogs() override
    {
        return m_app.agentRecipeLogs();
    }
    Defaults& defaults() override { return m_app.defaults(); }
    UserNotificationCenter* notificationCenter() override { return m_app.notificationCenter(); }
    std::optional<QString> photoURL() const override
    {
        return m_app.authService().userProfilePicture();
    }

private:
    OlvaneApp& m_app;
};

/// The one chat store of the signed-in window: the shared engine and catalogue, the on-device
/// model's assistant where the system offers the model, else the scripted one.
std::unique_ptr<ChatStore> makeChatStore(OlvaneApp& app)
{
    std::shared_ptr<LanguageModel> model = LanguageModel::system();
    std::shared_ptr<LocalAssistant> assistant;
    // A model object alone is not enough; it must also report itself present. The choice is made
    // once, when the store is built, and holds for the store's life.
    if (model && model->isPresent()) {
        assistant = std::make_shared<LanguageModelAssistant>(model);
    } else {
        assistant = std::make_shared<ScriptedAssistant>(FindingCatalogue::main());
    }
    ChatStore::Setup setup;
    setup.clock = app.clock();
    // The app keeps its defaults for its whole life; the pointer owns nothing.
    setup.defaults = std::shared_ptr<Defaults>(std::shared_ptr<void>(), &app.defaults());
    return std::make_unique<ChatStore>(
        &DiagnosticsEngine::shared(), std::move(assistant),
        std::make_shared<const FindingCatalogue>(FindingCatalogue::main()), std::move(setup));
}

} // namespace

// The two stores and the chat host are made before any widget, because showDetail, called below,
// passes them by reference to the screens it builds.
ContentView::ContentView(OlvaneApp& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_companyStore(std::make_unique<CompanyStore>())
    , m_chatStore(makeChatStore(app))
    , m_chatHost(std::make_unique<ShellChatHost>(app))
{
    setObjectName(u"contentView"_s);
    setMinimumSize(900, 600);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_detail = new QWidget(this);
    m_detailStack = new QStackedLayout(m_detail);
    row->addWidget(m_detail, 1);
    // The row layout and the detail stack must exist by now: rebuildSidebar inserts into the first
    // and showDetail adds to the second.
    rebuildSidebar();
    showDetail();

    connect(&m_app.platformSession(), &PlatformSession::changed, this, [this] {
        rebuildSidebar();
        // Only these screens show what the profile decides; the others keep their state.
        if (m_screen == AppScreen::employees || m_screen == AppScreen::fleet ||
            m_screen == AppScreen::settings) {
            showDetail();
        }
    });
    // The sidebar's name and photo come from the sign-in service, so a change there needs a new
    // sidebar even when the profile stays the same.
    connect(&m_app.authService(), &SignInService::stateChanged, this, &ContentView::rebuildSidebar);
    connect(&m_app.alertsStore(), &AlertsStore::countsChanged, this, [this] {
        if (m_sidebar) {
            m_sidebar->setUnreadAlerts(m_app.alertsStore().unread());
        }
    });

    ScreenRouter& router = m_app.router();
    // The role is read when the request is taken, not when this is connected, so a profile that
    // has loaded since then counts. A refused request leaves the current screen as it is.
    takeRequests<AppScreen>(router.requested, this, [this](AppScreen requested) {
        if (const std::optional<AppScreen> screen = acceptedRequest(requested, role())) {
            setScreen(*screen);
        }
    });
    takeRequests<NotificationOpenRequest>(
        router.linkToOpen, this, [this](NotificationOpenRequest request) { openRequest(request); });
    router.notice.follow(this, [this] {
        // The notice stays on the router while its box is open and is cleared when the box
        // finishes. The check for an empty value keeps that clearing from opening another box.
        const std::optional<PushNotice> notice = m_app.router().notice.value();
        if (!notice) {
            return;
        }
        OVNConfirmDialog* box = OVNConfirmDialog::tell(notice->title, notice->message, this);
        QPointer<ContentView> self(this);
        connect(box, &QDialog::finished, this, [self] {
            if (self) {
                self->m_app.router().notice.set(std::nullopt);
            }
        });
    });

    // The coroutines get a QPointer rather than this, since they may resume after the view is
    // gone.
    QPointer<ContentView> self(this);
    m_refresh.start([self](CancellationToken cancel) { return refreshLoop(self, cancel); });
    m_startup.start(
        [self](CancellationToken cancel) { return startSignedInServices(self, cancel); });
    // Each install link runs enrolment again; a run already going takes the link itself.
    connect(&InstallLinkStore::shared(), &InstallLinkStore::installLinkReceived, this, [this] {
        if (!m_app.enrollment().isRunning()) {
            QPointer<ContentView> view(this);
            m_linkRun.start(
                [view](CancellationToken cancel) { return runEnrollment(view, cancel); });
        }
    });
}

// QWidget's destructor would delete m_detail too, but it runs after this class's members have been
// destroyed. By then the stores and the chat host that the screens hold by reference would be
// gone.
ContentView::~ContentView()
{
    // The chat screen reads the chat store to its end; it goes first.
    delete m_detail;
    m_detail = nullptr;
}

// Until the profile has loaded, appRoleOf is given no role and decides what that means; callers
// get an answer at any time.
AppRole ContentView::role() const
{
    const std::optional<Me>& me = m_app.platformSession().me();
    return appRoleOf(me ? me->role : std::nullopt);
}

// Filters requests that come through the router. A standard user's request for employees or fleet
// gives no value, and the same request from another role comes back unchanged. Choices made in the
// sidebar go straight to setScreen, where showDetail makes its own check of the role.
std::optional<AppScreen> ContentView::acceptedRequest(AppScreen requested, AppRole role)
{
    if ((requested == AppScreen::employees || requested == AppScreen::fleet) &&
        role == AppRole::standardUser) {
        return std::nullopt;
    }
    return requested;
}

// The sign-in name wins over the profile's email, and a dash stands in when neither is there. What
// counts is that a value is present: an empty sign-in name is still returned as it is.
QString ContentView::userName(const std::optional<QString>& signInName,
                              const std::optional<QString>& profileEmail)
{
    if (signInName) {
        return *signInName;
    }
    if (profileEmail) {
        return *profileEmail;
    }
    return u"\u2014"_s;
}

QString ContentView::userInitials(const QString& name)
{
    // Whole characters: an emoji or an accent is never cut in half.
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    // One word gives its first two characters, two or more give the first character of the first
    // and last words. "mary ann lee" becomes "ML" and "mary" becomes "MA"; the dash that userName
    // falls back to stays a dash.
    if (words.size() < 2) {
        return prefixGraphemes(name, 2).toUpper();
    }
    return (prefixGraphemes(words.first(), 1) + prefixGraphemes(words.last(), 1)).toUpper();
}

// Missing parts are left out together with their separator, so a company without a role shows its
// name alone. A role other than "company-admin" reads "User". With neither part the result is
// empty, and rebuildSidebar puts "User" there.
QString ContentView::userSubline(const std::optional<QString>& companyName,
                                 const std::optional<QString>& role)
{
    QStringList parts;
    if (companyName) {
        parts.append(*companyName);
    }
    if (role) {
        parts.append(*role == u"company-admin"_s ? u"Company admin"_s : u"User"_s);
    }
    return parts.join(u" \u00B7 "_s);
}

// Collects the present state into fresh Inputs, builds a new sidebar from them and swaps it for
// the old one. m_screen goes in with the rest, so the selection survives the swap. It runs again
// on each profile or sign-in change, so whatever must last has to live outside the sidebar.
void ContentView::rebuildSidebar()
{
    const PlatformSession& session = m_app.platformSession();
    const SignInService& auth = m_app.authService();
    AppSidebar::Inputs inputs;
    inputs.screen = m_screen;
    inputs.role = role();
    inputs.unreadAlerts = m_app.alertsStore().unread();
    inputs.userName =
        userName(auth.userName(), session.me() ? std::optional(session.me()->email) : std::nullopt);
    // Taken from the name just chosen, so the initials match the name shown beside them even when
    // that is an email address.
    inputs.userInitials = userInitials(inputs.userName);
    inputs.userSubline =
        userSubline(session.companyName(), session.me() ? session.me()->role : std::nullopt);
    if (inputs.userSubline.isEmpty()) {
        inputs.userSubline = u"User"_s;
    }
    inputs.userPhotoURL = auth.userProfilePicture();
    inputs.portal = webBaseURL();
    inputs.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The update card follows the agent's ready update (the app's agent, not a test's stand-in).
    AgentManager* agents = dynamic_cast<AgentManager*>(&m_app.agent());
    // With another kind of agent the three update functions stay empty, and the sidebar then
    // offers no update card.
    if (agents) {
        QPointer<AgentManager> manager(agents);
        inputs.readyUpdateVersion = [manager] {
            return manager ? manager->readyUpdateVersion() : std::nullopt;
        };
        inputs.installUpdateNow = [manager] {
            if (manager) {
                manager->installUpdateNow();
            }
        };
        // Stores the version that is ready at the moment of the click, not a plain yes or no. The
        // change signal connected below then has the sidebar look at its card again.
        inputs.dismissUpdate = [manager] {
            if (manager) {
                manager->setDismissedUpdateVersion(manager->readyUpdateVersion());
            }
        };
    }
    auto* sidebar = new AppSidebar(std::move(inputs), this);
    if (agents) {
        // The sidebar is the receiver, so Qt drops these connections when it is deleted.
        // Rebuilding therefore does not pile up calls to old sidebars.
        connect(agents, &AgentManager::modeChanged, sidebar, &AppSidebar::refreshUpdate);
        connect(agents, &AgentManager::dismissedUpdateVersionChanged, sidebar,
                &AppSidebar::refreshUpdate);
    }
    connect(sidebar, &AppSidebar::screenChosen, this, &ContentView::setScreen);
    // Replacing in place keeps the sidebar left of the detail. The first one has nothing to
    // replace and goes in at index 0, because m_detail is already in the row.
    if (m_sidebar) {
        // The layout hands back the item it held the old sidebar in.
        delete layout()->replaceWidget(m_sidebar, sidebar);
        delete m_sidebar;
    } else {
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, sidebar);
    }
    m_sidebar = sidebar;
}

// m_screen is set first because showDetail chooses by it. Choosing the screen already on show
// builds it anew as well.
void ContentView::setScreen(AppScreen screen)
{
    m_screen = screen;
    if (m_sidebar) {
        m_sidebar->setScreen(screen);
    }
    showDetail();
}

void ContentView::showDetail()
{
    // The shown screen is rebuilt for its screen and role; the one before is dropped.
    QWidget* previous = m_detailStack->currentWidget();
    // Live-chat requests wait while no chat screen is on show (the one before goes later).
    delete m_liveChatRequests;
    // Deleting the receiver object ends the taking of requests at once, although the old chat
    // screen itself lives a little longer. The chat case below makes a new one.
    m_liveChatRequests = nullptr;
    const bool admin = role() == AppRole::companyAdmin;
    QWidget* next = nullptr;
    switch (m_screen) {
    case AppScreen::chat: {
        auto* chat = new ChatScreen(*m_chatStore, *m_chatHost, m_detail);
        // The chat screen is the one consumer of live-chat requests while it is shown.
        m_liveChatRequests = new QObject(this);
        // The request handler belongs to m_liveChatRequests, not to the screen, so it holds the
        // screen by QPointer and does nothing once that is gone.
        QPointer<ChatScreen> shown(chat);
        takeRequests<QString>(m_app.router().liveChatToOpen, m_liveChatRequests,
                              [shown](QString id) {
                                  if (shown) {
                                      shown->openRequestedLiveChat(id);
                                  }
                              });
        next = chat;
        break;
    }
    case AppScreen::alerts:
        next = AlertsScreen::inWindow(m_app, *m_companyStore, m_detail);
        break;
    case AppScreen::device: {
        OlvaneApp& app = m_app;
        QPointer<ContentView> self(this);
        // The page builder may be called long after this method has returned. It refers to the app
        // directly but looks at the view again on each call, passing no chat store if the view has
        // gone.
        next = thisDeviceScreenInWindow(app, *m_companyStore, m_detail,
                                        [&app, self](QWidget* page, std::function<void()> back) {
                                            return makeComplianceDetail(
                                                app, self ? &self->chatStore() : nullptr, page,
                                                std::move(back));
                                        });
        break;
    }
    case AppScreen::employees:
    case AppScreen::fleet:
        // This check stands apart from acceptedRequest, because the sidebar and openRequest reach
        // setScreen without it. Someone who is not a company admin gets the empty canvas. When the
        // profile arrives while one of these screens is selected, the constructor's handler runs
        // showDetail again and the real screen can take its place.
        next = admin ? companyScreenInWindow(m_screen, m_app, *m_companyStore, m_detail)
                     : new EmptyScreen(m_detail);
        break;
    case AppScreen::settings:
        next = new AppSettingsScreen(
            m_app, [this] { m_app.authService().signOut(); }, m_detail);
        break;
    }
    next->setObjectName(u"detail"_s);
    // The new screen is added and made current before the old one is taken out, so the stack has a
    // page to show throughout.
    m_detailStack->addWidget(next);
    m_detailStack->setCurrentWidget(next);
    if (previous) {
        m_detailStack->removeWidget(previous);
        // The call that led here may have come from the old screen's own code, so it is deleted
        // from the event loop once that code has returned.
        previous->deleteLater();
    }
}

// Works out where a notification's link leads and goes there. It makes sure of the profile,
// refreshes the company lists if the link's kind needs them, resolves the link to a destination
// and then opens a screen or a web address. Because several steps wait for the network, the view
// is looked at again after each wait.
void ContentView::openRequest(NotificationOpenRequest request)
{
    QPointer<ContentView> self(this);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in
    // the coroutine's own frame, while captures would live in the lambda object, which is gone
    // once openRequest returns at the first wait.
    auto task = [](QPointer<ContentView> view, NotificationOpenRequest taken) -> QCoro::Task<> {
        if (!view) {
            co_return;
        }
        OlvaneApp& app = view->m_app;
        const PlatformAPIClient client = app.makeClient();
        std::optional<Me> me = app.platformSession().me();
        // A notification may be opened before the session has its profile, so it is fetched here
        // for this request alone. If that fails too, the request goes on as for someone who is not
        // an admin.
        if (!me) {
            PlatformResult<Me> fetched =
                co_await client.send<Me>(u"GET"_s, u"/me"_s, {}, std::nullopt, {});
            if (!view) {
                co_return;
            }
            if (fetched) {
                me = fetched.value();
            }
        }
        const bool admin = me && appRoleOf(me->role) == AppRole::companyAdmin;
        const QString kind = taken.link.kind.value_or(QString()).toLower();
        // These kinds are looked up in the company store further down, so its lists are brought up
        // to date first. Other kinds skip the wait.
        if (kind == u"device"_s || kind == u"enrolment"_s || kind == u"person"_s) {
            co_await view->m_companyStore->refresh(client, admin, 60, {});
            if (!view) {
                co_return;
            }
        }
        // This computer's registration: the agent's, or else the one enrolment keeps.
        std::optional<QString> registration;
        // The shared pointer to the agent has no owner behind it: the app keeps the agent, and the
        // service must not delete it.
        std::shared_ptr<OlvaneAuthService> enrolmentService =
            OlvaneAuthService::create(OlvaneAuthService::Setup::live(
                std::shared_ptr<AgentLink>(std::shared_ptr<void>(), &app.agent())));
        if (enrolmentService) {
            registration = co_await enrolmentService->storedDeviceID();
            if (!view) {
                co_return;
            }
        }
        CompanyStore& store = *view->m_companyStore;
        const QString serial = thisMacSerial(app);
        const NotificationDestination::Value destination = NotificationDestination::resolve(
            taken.link, admin, thisMacAssetId(store.assets(), serial), registration, webBaseURL());
        ScreenRouter& router = app.router();
        // Used when the wanted item can't be found or the destination has no screen of its own. A
        // web address is preferred; without one the alerts screen opens, with the notification's
        // id put on the router before that screen is built.
        auto fallback = [&](const std::optional<QUrl>& web) {
            if (web) {
                QDesktopServices::openUrl(*web);
                return;
            }
            router.alertToFocus.set(taken.notificationId);
            view->setScreen(AppScreen::alerts);
        };
        if (const auto* chat = std::get_if<NotificationDestination::LiveChat>(&destination)) {
            router.liveChatToOpen.set(chat->id);
            view->setScreen(AppScreen::chat);
        } else if (const auto* device =
                       std::get_if<NotificationDestination::FleetDevice>(&destination)) {
            std::optional<PlatformAsset> asset;
            for (const PlatformAsset& candidate : store.assets()) {
                // Only the store's side is lower-cased, so the destination's id has to be
                // lower-case already; "AB12" in the store matches "ab12". The pending devices and
                // employees below are compared in the same way.
                if (candidate.id.toLower() == device->assetId) {
                    asset = candidate;
                    break;
                }
            }
            const std::optional<QUrl> orWeb = device->orWeb;
            if (!asset) {
                // The store may not hold the device even after the refresh, so it is asked for by
                // its id. A failed answer leaves asset empty and leads to the fallback.
                PlatformResult<PlatformAsset> fetched = co_await client.send<PlatformAsset>(
                    u"GET"_s, u"/assets/"_s + pathSegment(device->assetId), {}, std::nullopt, {});
                if (!view) {
                    co_return;
                }
                if (fetched) {
                    asset = fetched.value();
                }
            }
            // There are three outcomes: this computer opens its own device screen, a device not
            // found goes to the fallback, and another one opens in the fleet with its target set
            // first.
            if (asset && isThisMac(*asset, serial)) {
                view->setScreen(AppScreen::device);
            } else if (!asset) {
                fallback(orWeb);
            } else {
                app.router().fleetToOpen.set(FleetTarget(*asset));
                view->setScreen(AppScreen::fleet);
            }
        } else if (const auto* enrolment =
                       std::get_if<NotificationDestination::FleetEnrolment>(&destination)) {
            // This refers to the store's own list and not to a copy. That holds because nothing
            // waits between here and the last use of found; a co_await in between could let a
            // refresh change the list.
            const auto& pending = store.pendingDevices();
            const auto found = std::find_if(pending.begin(), pending.end(), [&](const auto& d) {
                return d.id.toLower() == enrolment->registeredDeviceId;
            });
            if (found != pending.end()) {
                router.fleetToOpen.set(FleetTarget(*found));
                view->setScreen(AppScreen::fleet);
            } else {
                fallback(enrolment->orWeb);
            }
        } else if (const auto* person =
                       std::get_if<NotificationDestination::Person>(&destination)) {
            const auto& employees = store.employees();
            const auto found = std::find_if(employees.begin(), employees.end(), [&](const auto& e) {
                return e.id.toLower() == person->employeeId;
            });
            if (found != employees.end()) {
                router.personToOpen.set(*found);
                view->setScreen(AppScreen::employees);
            } else {
                fallback(person->orWeb);
            }
        } else if (const auto* web = std::get_if<NotificationDestination::Web>(&destination)) {
            QDesktopServices::openUrl(web->address);
        } else if (std::holds_alternative<NotificationDestination::ThisDevice>(destination)) {
            view->setScreen(AppScreen::device);
        } else {
            fallback(std::nullopt);
        }
    };
    // Each request runs to its end on its own; the view may go meanwhile.
    QCoro::connect(task(self, std::move(request)), this, [] {});
}

// The view is needed just to reach the app's enrolment, and nothing of it is touched after the
// wait.
QCoro::Task<> ContentView::runEnrollment(QPointer<ContentView> self, CancellationToken cancel)
{
    if (self) {
        co_await self->m_app.enrollment().run(cancel);
    }
}

QCoro::Task<> ContentView::refreshLoop(QPointer<ContentView> self, CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    const PlatformAPIClient client = self->m_app.makeClient();
    const bool admin = self->role() == AppRole::companyAdmin;
    QPointer<AlertsStore> alerts(&self->m_app.alertsStore());
    Clock* clock = self->m_app.clock();
    // Both first loads are started before either is waited for, so they run side by side. The
    // periodic refresh begins once both have ended.
    std::vector<QCoro::Task<>> first;
    first.push_back(alerts->refresh(client, cancel));
    first.push_back(self->m_companyStore->refresh(client, admin, 60, cancel));
    co_await awaitAll(std::move(first));
    while (!cancel.isCancelled()) {
        co_await clock->sleep(kAlertsPeriod, cancel, ClockKind::continuous);
        // The view, the alerts store or the token may have changed during the sleep, so the three
        // are checked before the store is used again.
        if (cancel.isCancelled() || !self || !alerts) {
            co_return;
        }
        co_await alerts->refresh(client, cancel);
    }
}

// Brings up the signed-in services in order: the event queue first, so that the update record has
// a running queue to go to, then enrolment, and the fix store last. The fix store waits until
// enrolment's run has ended, and is not started if the view has gone or the work was cancelled
// meanwhile.
QCoro::Task<> ContentView::startSignedInServices(QPointer<ContentView> self,
                                                 CancellationToken cancel)
{
    if (!self) {
        co_return;
    }
    OlvaneApp& app = self->m_app;
    QPointer<PlatformSession> session(&app.platformSession());
    AppEventQueue& queue = AppEventQueue::shared();
    queue.start(std::make_shared<PlatformAppEventSender>(app.makeClient()),
                [session]() -> std::optional<QString> {
                    // The email is looked up on each call, since the queue starts before the
                    // profile is sure to be there. Until then, or once the session object is gone,
                    // the answer is no value.
                    if (!session || !session->me()) {
                        return std::nullopt;
                    }
                    return session->me()->email;
                });
    recordAppUpdateInstall(queue, app.defaults(),
                           MainBundle::infoString(u"CFBundleShortVersionString"_s));
    co_await app.enrollment().run(cancel);
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    // The fix store follows the compliance service's scans and asks it to sync after a fix.
    joinFixStore(self->m_app.fixStore(), self->m_app.makeClient(), self->m_app.complianceRows(),
                 QPointer<ComplianceService>(self->m_app.complianceService()));
    // Started after joinFixStore, so the store has its client, its rows and the compliance service
    // in place before it begins.
    co_await self->m_app.fixStore().start();
}

} // namespace olvane
