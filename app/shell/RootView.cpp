/*
 * Picks what the main window shows and swaps it when the state behind it changes. RootView listens
 * to the sign-in service and holds either the login screen or an AuthenticatedRootView; the latter
 * listens to the platform session, gives that same session to its profile task, and holds one of
 * four screens. Both work through a follow method that reads the current state, returns early if
 * the shown view still fits, and otherwise adds a new view before hiding the old one and leaving
 * it to be deleted later.
 */
#include "app/shell/RootView.h"

#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/shell/AppVersionFooter.h"
#include "app/shell/ContentView.h"
#include "app/signin/InstallLinkStore.h"
#include "app/signin/SignInService.h"
#include "app/signinscreens/LoginView.h"
#include "app/signinscreens/NotSetUpView.h"
#include "app/signinscreens/SignInServiceScreenModel.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// A plain area in the page colour the screens around it use.
class SurfaceBox final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The colour is resolved on each paint, not stored, so a repaint picks up whatever
        // surface() gives by then.
        QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
    }
};

QWidget* spinner(QWidget* parent)
{
    auto* box = new SurfaceBox(parent);
    auto* column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    auto* bar = new QProgressBar(box);
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    column->addWidget(bar);
    return box;
}

} // namespace

AuthenticatedRootView::AuthenticatedRootView(OlvaneApp& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    m_stack = new QStackedLayout(this);
    connect(&m_app.platformSession(), &PlatformSession::changed, this,
            &AuthenticatedRootView::follow);
    // The signal reports only later changes, so the first view is made here.
    follow();
    startProfileTask();
}

// The session and the sign-in service are held through guarded pointers, which turn null if those
// objects go first; the signed-in email is then simply absent. The app is held as a bare pointer
// and so must outlive the task.
void AuthenticatedRootView::startProfileTask()
{
    QPointer<PlatformSession> session(&m_app.platformSession());
    OlvaneApp* app = &m_app;
    ProfileLoader::Parts parts;
    parts.makeClient = [app] { return app->makeClient(); };
    QPointer<SignInService> auth(&m_app.authService());
    parts.signedInEmail = [auth]() -> std::optional<QString> {
        return auth ? auth->userEmail() : std::nullopt;
    };
    parts.clock = m_app.clock();
    m_profileTask.start([session, parts](CancellationToken cancel) {
        return ProfileLoader::keepLoadingProfile(session, parts, cancel);
    });
}

void AuthenticatedRootView::tryAgain()
{
    // Cleared before the new task starts: done afterwards, this could wipe an error that the new
    // attempt had already set.
    m_app.platformSession().setMeError(std::nullopt);
    ++m_attempt;
    startProfileTask();
}

void AuthenticatedRootView::follow()
{
    const PlatformSession& session = m_app.platformSession();
    m_state = rootStateOf(session.me(), session.meError());
    // An empty m_shownState equals no state, so the first call goes on to build a view. Loading
    // and ready are kept when the session changes within them: a reloaded profile leaves the
    // ContentView alone. The other two are rebuilt on each change, because they get their email or
    // error text only when made: a second failure with another message has to show that message.
    if (m_shownState == m_state && m_state != RootState::unreachable &&
        m_state != RootState::notSetUp) {
        return;
    }
    QWidget* next = nullptr;
    switch (m_state) {
    case RootState::loading:
        next = spinner(this);
        break;
    case RootState::ready:
        next = new ContentView(m_app, this);
        break;
    case RootState::notSetUp: {
        OlvaneApp* app = &m_app;
        // me() is read without a test, so notSetUp must come only with a loaded profile. The
        // callback holds the app, not this view, which signing out replaces.
        next = AppVersionFooter::under(
            new NotSetUpView(session.me()->email, [app] { app->authService().signOut(); }), this);
        break;
    }
    case RootState::unreachable: {
        next = new SurfaceBox(this);
        auto* column = new QVBoxLayout(next);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(16);
        auto* title = new OVNLabel(u"Couldn't reach Olvane"_s, OVNType::arial(17, QFont::Bold),
                                   OVNColor::ink(), next);
        title->setAlignment(Qt::AlignCenter);
        // Read without a test as well: unreachable must come only while an error is set.
        auto* error = new OVNLabel(*session.meError(), OVNType::arial(12), OVNColor::muted(), next);
        error->setAlignment(Qt::AlignCenter);
        error->setWordWrap(true);
        error->setContentsMargins(40, 0, 40, 0);
        auto* buttons = new QHBoxLayout;
        buttons->setAlignment(Qt::AlignCenter);
        auto* again = new OVNGhostButton(u"Try Again"_s, false, next);
        auto* signOut = new OVNGhostButton(u"Sign Out"_s, false, next);
        connect(again, &OVNGhostButton::clicked, this, &AuthenticatedRootView::tryAgain);
        connect(signOut, &OVNGhostButton::clicked, this, [this] { m_app.authService().signOut(); });
        buttons->addWidget(again);
        buttons->addWidget(signOut);
        column->addWidget(title);
        column->addWidget(error);
        column->addLayout(buttons);
        break;
    }
    }
    next->setObjectName(u"rootState"_s);
    m_stack->addWidget(next);
    // A stacked layout makes only its first widget current by itself; without this call a later
    // view would stay behind the old one.
    m_stack->setCurrentWidget(next);
    if (m_shown) {
        // Later: the old view may be the sender of what led here.
        m_shown->hide();
        m_shown->deleteLater();
    }
    m_shown = next;
    m_shownState = m_state;
}

RootView::RootView(OlvaneApp& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"rootView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    connect(&m_app.authService(), &SignInService::stateChanged, this, &RootView::follow);
    follow();
}

void RootView::follow()
{
    const bool signedIn = m_app.authService().isAuthenticated();
    // The service may report a change that leaves isAuthenticated as it was; the shown screen then
    // stays, with whatever was typed into it. An empty m_shownSignedIn equals neither true nor
    // false, so the first call builds a view.
    if (m_shownSignedIn == signedIn) {
        return;
    }
    QWidget* next = nullptr;
    if (signedIn) {
        next = new AuthenticatedRootView(m_app, this);
    } else {
        auto* model =
            new SignInServiceScreenModel(m_app.authService(), &InstallLinkStore::shared());
        LoginView::Settings settings;
        settings.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        auto* login = new LoginView(*model, settings);
        // LoginView takes the model by reference, so the model is made first; as a child of the
        // login screen it then lives as long as that screen and is deleted with it.
        model->setParent(login);
        next = AppVersionFooter::under(login, this);
    }
    layout()->addWidget(next);
    // Hidden at once, because the column would otherwise divide its height between both views
    // until the old one is deleted.
    if (m_shown) {
        // Later: the old view may be the sender of what led here.
        m_shown->hide();
        m_shown->deleteLater();
    }
    m_shown = next;
    m_shownSignedIn = signedIn;
}

} // namespace olvane
