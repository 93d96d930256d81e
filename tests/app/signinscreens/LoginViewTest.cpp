// Tests of the sign-in screen: its states driven by a fake screen model, the actions it asks
// for, plain text from outside, the adapter over the sign-in service, and its pictures.
#include "app/signinscreens/LoginView.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/signin/SignInBrowserSession.h"
#include "app/signin/SignInService.h"
#include "app/signinscreens/MicrosoftMark.h"
#include "app/signinscreens/SignInProviderButton.h"
#include "app/signinscreens/SignInServiceScreenModel.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using Provider = SignInScreenModel::Provider;

// The getters return the public fields as they stand. signIn() and cancelSignIn() only record the
// call and leave the state alone, so a click does not make the view busy until a test calls set().
class FakeSignInModel final : public SignInScreenModel
{
public:
    bool isLoading() const override { return loading; }
    std::optional<Provider> signingInWith() const override { return provider; }
    std::optional<QString> errorMessage() const override { return error; }
    bool installLinkWaiting() const override { return waiting; }
    std::optional<QUrl> signInAddress() const override { return address; }
    void signIn(Provider which) override { signIns.append(which); }
    void cancelSignIn() override { ++cancels; }

    /// Publishes a state as the service would.
    void set(bool isLoading, std::optional<Provider> with, std::optional<QString> sentence,
             bool linkWaits = false)
    {
        // The fields are all written before changed() goes out, because the view reads them back
        // through the getters when it hears the signal. address is not a parameter here and keeps
        // its value, so a test that needs it assigns it before calling set().
        loading = isLoading;
        provider = with;
        error = std::move(sentence);
        waiting = linkWaits;
        Q_EMIT changed();
    }

    bool loading = false;
    std::optional<Provider> provider;
    std::optional<QString> error;
    bool waiting = false;
    std::optional<QUrl> address;
    QList<Provider> signIns;
    int cancels = 0;
};

// The returned settings keep the raw pointer, so the list has to outlive the view that uses them.
LoginView::Settings settingsOpening(QList<QUrl>* opened)
{
    LoginView::Settings settings;
    settings.openURL = [opened](const QUrl& url) { opened->append(url); };
    return settings;
}

class LoginViewTest : public ::testing::Test
{
protected:
    // Runs before the first fixture object is built, so the fonts are there when m_view is
    // constructed.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // The appearance is shared by the whole process, so a light or dark preference set by one
        // test would otherwise carry over into the next.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

    // The order matters: m_view refers to the model and the list, so it is declared last, built
    // last and destroyed first.
    FakeSignInModel m_model;
    QList<QUrl> m_opened;
    LoginView m_view{m_model, settingsOpening(&m_opened)};
};

// Compared word for word, both as text handed to the fake model and as the sentence the real
// service must produce after a cancel.
const QString kCancelled =
    QStringLiteral("Sign-in didn't finish. Try again, and complete it in your browser.");
const QString kNotConfigured =
    QStringLiteral("Auth0 is not configured. Add Auth0Domain and Auth0ClientID to config.plist.");

TEST_F(LoginViewTest, ShowsEachStateOfTheSignIn)
{
    struct Case
    {
        const char* name;
        bool loading;
        std::optional<Provider> provider;
        std::optional<QString> error;
        const char* googleTitle;
        const char* microsoftTitle;
    };
    const Case cases[] = {
        {"idle", false, std::nullopt, std::nullopt, "Sign in with Google",
         "Sign in with Microsoft"},
        {"signing in with Google", true, Provider::google, std::nullopt, "Opening browser…",
         "Sign in with Microsoft"},
        {"signing in with Microsoft", true, Provider::microsoft, std::nullopt,
         "Sign in with Google", "Opening browser…"},
        {"cancelled", false, std::nullopt, kCancelled, "Sign in with Google",
         "Sign in with Microsoft"},
        {"not configured", false, std::nullopt, kNotConfigured, "Sign in with Google",
         "Sign in with Microsoft"},
        {"account refused", false, std::nullopt,
         QStringLiteral("That account can't sign in to Olvane. Use your work Google or "
                        "Microsoft 365 account."),
         "Sign in with Google", "Sign in with Microsoft"},
        {"other refusal", false, std::nullopt,
         QStringLiteral("Authentication error: invalid_request"), "Sign in with Google",
         "Sign in with Microsoft"},
    };
    test::renderWidget(m_view, QSize(720, 720));
    // One view passes through the cases in order, so each step also checks that the previous state
    // was cleared. Going from Google to Microsoft, for instance, the Google button must get its
    // title back and lose its spinner.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_model.set(c.loading, c.provider, c.error);
        EXPECT_EQ(m_view.googleButton()->text(), QString::fromUtf8(c.googleTitle));
        EXPECT_EQ(m_view.microsoftButton()->text(), QString::fromUtf8(c.microsoftTitle));
        // An empty optional equals neither provider, so the cases without a provider expect both
        // buttons to be idle.
        EXPECT_EQ(m_view.googleButton()->isBusy(), c.provider == Provider::google);
        EXPECT_EQ(m_view.microsoftButton()->isBusy(), c.provider == Provider::microsoft);
        EXPECT_EQ(m_view.googleButton()->isEnabled(), !c.loading);
        EXPECT_EQ(m_view.microsoftButton()->isEnabled(), !c.loading);
        // isVisibleTo() asks whether the widget would show if the view did, so the answer does not
        // depend on the view being on screen.
        EXPECT_EQ(m_view.cancelButton()->isVisibleTo(&m_view), c.loading);
        EXPECT_EQ(m_view.errorBox()->isVisibleTo(&m_view), c.error.has_value());
        if (c.error) {
            EXPECT_EQ(m_view.errorLabel()->text(), *c.error);
            EXPECT_LT(m_view.errorBox()->geometry().bottom(), m_view.googleButton()->y())
                << "the error box comes first";
        }
    }
}

TEST_F(LoginViewTest, ButtonsAskTheModelToSignInOrCancel)
{
    test::renderWidget(m_view, QSize(720, 720));
    // The first click lands near the top left corner and the second, with no point given, at the
    // centre, so the edge of a button has to react as well. Both get through because the fake
    // model does not start loading on signIn().
    QTest::mouseClick(m_view.googleButton(), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(m_view.microsoftButton(), Qt::LeftButton);
    EXPECT_EQ(m_model.signIns, (QList<Provider>{Provider::google, Provider::microsoft}));

    m_model.set(true, Provider::microsoft, std::nullopt);
    // The click goes to the provider that is not signing in: while one sign-in runs, the other
    // button must be dead too, so the list stays at the two earlier entries.
    QTest::mouseClick(m_view.googleButton(), Qt::LeftButton);
    EXPECT_EQ(m_model.signIns.size(), 2) << "disabled while a sign-in runs";
    QTest::mouseClick(m_view.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(m_model.cancels, 1);
}

TEST_F(LoginViewTest, AWaitingInstallLinkAsksForTheSignIn)
{
    test::renderWidget(m_view, QSize(720, 720));
    EXPECT_FALSE(m_view.installLinkLabel()->isVisibleTo(&m_view));
    m_model.set(false, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(m_view.installLinkLabel()->isVisibleTo(&m_view));
    EXPECT_EQ(m_view.installLinkLabel()->text(),
              QStringLiteral("Sign in to finish adding this computer."));
    EXPECT_GT(m_view.installLinkLabel()->y(), m_view.microsoftButton()->y());
}

TEST_F(LoginViewTest, AnErrorThatLooksLikeMarkupShowsItsCharacters)
{
    // Holds a tag, a link and an entity, each of which rich text would swallow or turn into
    // something else. text() returns the string as it was set in either format, so the textFormat
    // check is the one that shows the characters are drawn literally.
    const QString markup =
        QStringLiteral("<b>Refused</b> <a href=\"https://evil.example\">click</a> &amp;");
    m_model.set(false, std::nullopt, markup);
    EXPECT_EQ(m_view.errorLabel()->text(), markup);
    EXPECT_EQ(m_view.errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(m_view.errorLabel()->openExternalLinks());
}

TEST_F(LoginViewTest, LegalLinksOpenOnlyHttpsAddresses)
{
    EXPECT_EQ(LoginView::legalCaption(QStringLiteral("Olvane")),
              QStringLiteral("By signing in, you agree to Olvane's"));
    test::renderWidget(m_view, QSize(720, 720));
    QList<QAbstractButton*> links;
    // The links are picked by their exact text, and the count is asserted before the clicks so
    // that a renamed link fails here instead of being skipped.
    for (QAbstractButton* button : m_view.findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Terms of Service") ||
            button->text() == QStringLiteral("Privacy Policy")) {
            links.append(button);
        }
    }
    ASSERT_EQ(links.size(), 2);
    for (QAbstractButton* link : links) {
        QTest::mouseClick(link, Qt::LeftButton);
    }
    ASSERT_EQ(m_opened.size(), 2);
    EXPECT_EQ(m_opened.at(0).scheme(), QStringLiteral("https"));

    // The second half uses a view of its own with its own list, so the two addresses opened above
    // do not count. One replacement address is a local file and the other a script.
    FakeSignInModel model;
    QList<QUrl> opened;
    LoginView::Settings unsafe = settingsOpening(&opened);
    unsafe.termsURL = QUrl(QStringLiteral("file:///etc/passwd"));
    unsafe.privacyURL = QUrl(QStringLiteral("javascript:alert(1)"));
    LoginView view(model, unsafe);
    test::renderWidget(view, QSize(720, 720));
    // Clicks whatever link is present, so the expectation holds whether the view leaves out a link
    // it will not open or shows one that does nothing.
    for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        if (button->text().contains(QStringLiteral("Terms")) ||
            button->text().contains(QStringLiteral("Privacy"))) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    EXPECT_TRUE(opened.isEmpty());
}

TEST(MicrosoftMarkTest, SquaresAndGapsFollowTheWidth)
{
    // At width 16 a square is 46% of the width, 7.36, and the gap 8%, 1.28: 7.36 + 1.28 + 7.36 =
    // 16. Square 1 lies to the right of square 0, square 2 below it, and square 3 ends at the
    // right edge.
    const auto squares = MicrosoftMark::squares(16);
    EXPECT_NEAR(squares[0].width(), 7.36, 1e-9);
    EXPECT_NEAR(squares[1].left() - squares[0].right(), 1.28, 1e-9);
    EXPECT_NEAR(squares[2].top() - squares[0].bottom(), 1.28, 1e-9);
    EXPECT_NEAR(squares[3].right(), 16, 1e-9);
}

TEST_F(LoginViewTest, TheServiceAdapterShowsTheServicesSentence)
{
    // From here down each object is used by a later one: the service reads from the directory, the
    // model wraps the service and the view shows the model. Keep this order so that they are
    // destroyed in reverse.
    test::TempDir dir;
    SignInService::Dependencies parts;
    parts.secrets = std::make_shared<test::FakeSecretStore>();
    parts.browser = [](const QUrl&) { return false; };
    // The file is never created, so the service has no domain or client ID to sign in with.
    SignInService service(dir.file(QStringLiteral("missing-config.plist")), std::move(parts));
    SignInServiceScreenModel model(service, nullptr);
    LoginView view(model, LoginView::Settings{});
    test::renderWidget(view, QSize(720, 720));

    QTest::mouseClick(view.microsoftButton(), Qt::LeftButton);
    // There is no wait between the click and this check: a missing configuration has to be
    // reported within the click itself, without a turn of the event loop.
    ASSERT_TRUE(view.errorBox()->isVisibleTo(&view));
    EXPECT_EQ(view.errorLabel()->text(), kNotConfigured);
    EXPECT_FALSE(view.microsoftButton()->isBusy());
    EXPECT_FALSE(view.googleButton()->isBusy());
    EXPECT_TRUE(view.googleButton()->isEnabled());
    EXPECT_FALSE(model.isLoading());
    // With no sign-in running, a cancel must leave the present sentence alone and not replace it
    // with kCancelled.
    model.cancelSignIn();
    EXPECT_EQ(view.errorLabel()->text(), kNotConfigured);
}

/// Answers the identity service's discovery document; nothing else is asked before the browser.
class DiscoveryOnly final : public PlatformTransport
{
public:
    // The reply is the same for any address. As a coroutine it takes the request by value, so the
    // request lives in the coroutine's own frame.
    QCoro::Task<PlatformResult<PlatformResponse>> send(PlatformRequest request,
                                                       CancellationToken) override
    {
        requests.append(request.url);
        PlatformResponse response;
        response.status = 200;
        // The authorization endpoint given here is the one a later test expects in the Location
        // header of the loopback redirect.
        response.body = R"({"issuer":"https://tenant.example/",
            "authorization_endpoint":"https://tenant.example/authorize",
            "token_endpoint":"https://tenant.example/oauth/token",
            "userinfo_endpoint":"https://tenant.example/userinfo",
            "jwks_uri":"https://tenant.example/.well-known/jwks.json"})";
        co_return response;
    }

    QList<QUrl> requests;
};

/// Runs the event loop until `done` holds or a generous limit passes.
template <typename Condition>
bool waitUntil(Condition done)
{
    QDeadlineTimer limit(20000);
    // The condition is called once more after the loop, even when it has just held, so a condition
    // with side effects must allow for it. Those that append readAll() to a buffer do: the extra
    // call adds whatever has arrived and the match stays.
    while (!done() && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

/// A config.plist naming a tenant whose discovery document DiscoveryOnly answers.
QString tenantConfig(const test::TempDir& dir)
{
    const QString config = dir.file(QStringLiteral("config.plist"));
    // The file is closed, and so flushed, when this local goes out of scope, before the caller
    // gives the path to a service. Opening is checked with EXPECT because a gtest ASSERT cannot be
    // used in a function that returns a value.
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>Auth0Domain</key><string>tenant.example</string>
<key>Auth0ClientID</key><string>client-for-tests</string>
</dict></plist>
)");
    return config;
}

TEST_F(LoginViewTest, ASignInThatWaitsOnTheBrowserShowsProgressAndCanBeCancelled)
{
    test::TempDir dir;
    const QString config = tenantConfig(dir);
    auto transport = std::make_shared<DiscoveryOnly>();
    QList<QUrl> opened;
    SignInService::Dependencies parts;
    parts.secrets = std::make_shared<test::FakeSecretStore>();
    parts.transport = transport;
    // Returning true reports that the opener started. The lambda refers to the local list, which
    // is declared before the service so that it outlives it.
    parts.browser = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    SignInService service(config, std::move(parts));
    // Stops here if the file was not understood; otherwise the click would only bring up the
    // configuration error and the wait for the browser would run its full 20 seconds.
    ASSERT_TRUE(service.isConfigured());
    SignInServiceScreenModel model(service, nullptr);
    LoginView view(model, LoginView::Settings{});
    test::renderWidget(view, QSize(720, 720));

    QTest::mouseClick(view.googleButton(), Qt::LeftButton);
    // The discovery document is fetched before the browser is asked for, so the address arrives
    // some turns of the event loop after the click.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); })) << "the browser was not opened";
    // The browser gets the loopback start address, which hands out the sign-in page once.
    EXPECT_EQ(opened.first().host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(opened.first().path(), QStringLiteral("/start"));
    EXPECT_TRUE(view.googleButton()->isBusy());
    EXPECT_EQ(view.googleButton()->text(), QStringLiteral("Opening browser…"));
    EXPECT_FALSE(view.microsoftButton()->isEnabled());
    EXPECT_FALSE(view.errorBox()->isVisibleTo(&view));
    ASSERT_TRUE(view.cancelButton()->isVisibleTo(&view));

    QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
    // A cancel need not finish within the click, so the test waits for the model to stop loading
    // before it looks at the buttons and the sentence.
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    EXPECT_FALSE(view.googleButton()->isBusy());
    EXPECT_TRUE(view.googleButton()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isVisibleTo(&view));
    ASSERT_TRUE(view.errorBox()->isVisibleTo(&view));
    EXPECT_EQ(view.errorLabel()->text(), kCancelled);
}

TEST_F(LoginViewTest, WithoutABrowserTheAddressIsShownAndStillLeadsToTheSignIn)
{
    // The opener refuses at once (no opener at all), or it starts and no browser ever comes
    // for the page (xdg-open on a computer without a browser).
    for (const bool openerStarts : {false, true}) {
        SCOPED_TRACE(openerStarts ? "the opener starts, no browser comes" : "the opener refuses");
        test::TempDir dir;
        // Virtual time, so that the listener's waits end with the test.
        test::FakeClock clock(QDateTime::currentDateTimeUtc());
        QList<QUrl> opened;
        SignInService::Dependencies parts;
        parts.secrets = std::make_shared<test::FakeSecretStore>();
        parts.transport = std::make_shared<DiscoveryOnly>();
        // The service gets a plain pointer, so the clock is declared before it and outlives it.
        parts.clock = &clock;
        parts.browser = [&opened, openerStarts](const QUrl& url) {
            opened.append(url);
            return openerStarts;
        };
        SignInService service(tenantConfig(dir), std::move(parts));
        SignInServiceScreenModel model(service, nullptr);
        LoginView view(model, LoginView::Settings{});
        test::renderWidget(view, QSize(720, 720));
        EXPECT_FALSE(view.signInAddressBlock()->isVisibleTo(&view));

        QTest::mouseClick(view.googleButton(), Qt::LeftButton);
        // Only a started opener is given time. When the opener refuses, the clock stays where it
        // is and the address has to appear without any waiting.
        if (openerStarts) {
            ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
            // One second short of the limit the address must still be hidden; the further second
            // below reaches the limit exactly. Events are settled in between so that a timer
            // firing too early would be noticed.
            clock.advance(SignInBrowserSession::kBrowserArrivalWait - std::chrono::seconds(1));
            test::settleEvents();
            EXPECT_FALSE(view.signInAddressBlock()->isVisibleTo(&view))
                << "a browser may still be starting";
            EXPECT_TRUE(view.googleButton()->isBusy());
            clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(waitUntil([&] { return view.signInAddressBlock()->isVisibleTo(&view); }));
        // This state differs from an ordinary running sign-in: the model is loading and the
        // buttons are disabled, yet there is no spinner and the title is back to its idle text.
        EXPECT_TRUE(model.isLoading()) << "the sign-in keeps waiting";
        EXPECT_FALSE(view.googleButton()->isBusy()) << "no spinner beside the address";
        EXPECT_EQ(view.googleButton()->text(), QStringLiteral("Sign in with Google"));
        EXPECT_FALSE(view.googleButton()->isEnabled());
        EXPECT_FALSE(view.errorBox()->isVisibleTo(&view));
        // The opener must have been asked once, so showing the address is not accompanied by a
        // second try. Reading first() below also relies on the list not being empty.
        ASSERT_EQ(opened.size(), 1);
        const QUrl shown(view.signInAddressLabel()->text());
        EXPECT_EQ(shown, opened.first());
        EXPECT_EQ(shown.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(shown.path(), QStringLiteral("/start"));
        EXPECT_FALSE(shown.hasQuery()) << "the shown address holds no secret of the sign-in";
        QTest::mouseClick(view.copyAddressButton(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), view.signInAddressLabel()->text());

        // Opened by hand, the address still hands the browser on to the sign-in page.
        QTcpSocket browser;
        // A bare socket plays the browser, using the port from the address on screen and not the
        // one given to the opener, so it tests what a person would copy.
        browser.connectToHost(QHostAddress::LocalHost, quint16(shown.port()));
        ASSERT_TRUE(waitUntil([&] { return browser.state() == QAbstractSocket::ConnectedState; }));
        browser.write("GET /start HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        // The reply may come in pieces, so they are gathered until the blank line that ends the
        // headers; the status and Location are complete by then.
        ASSERT_TRUE(waitUntil([&] {
            answer += browser.readAll();
            return answer.contains("\r\n\r\n");
        }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 302")) << answer.toStdString();
        EXPECT_TRUE(answer.contains("Location: https://tenant.example/authorize?"))
            << answer.toStdString();

        QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
        EXPECT_FALSE(view.signInAddressBlock()->isVisibleTo(&view));
        EXPECT_EQ(view.errorLabel()->text(), kCancelled);
        // Moves the clock past the idle limit for connections and lets the due timers run while
        // the clock, service and view still exist, so nothing is left waiting when the loop body
        // ends.
        clock.advance(SignInBrowserSession::kIdleConnectionTimeout + std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }
}

TEST_F(LoginViewTest, ABrowserThatComesKeepsTheAddressHidden)
{
    test::TempDir dir;
    test::FakeClock clock(QDateTime::currentDateTimeUtc());
    QList<QUrl> opened;
    SignInService::Dependencies parts;
    parts.secrets = std::make_shared<test::FakeSecretStore>();
    parts.transport = std::make_shared<DiscoveryOnly>();
    parts.clock = &clock;
    parts.browser = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    SignInService service(tenantConfig(dir), std::move(parts));
    SignInServiceScreenModel model(service, nullptr);
    LoginView view(model, LoginView::Settings{});
    test::renderWidget(view, QSize(720, 720));
    QTest::mouseClick(view.googleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, quint16(opened.first().port()));
    ASSERT_TRUE(waitUntil([&] { return browser.state() == QAbstractSocket::ConnectedState; }));
    browser.write("GET /start HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The reply proves that the listener has seen the browser. Only then may the clock move, or
    // the arrival limit could pass before the request was noticed.
    ASSERT_TRUE(waitUntil([&] {
        answer += browser.readAll();
        return answer.contains("\r\n\r\n");
    }));
    // Twice the wait after which the other test sees the address, so a limit that was still
    // running would have shown it by now.
    clock.advance(SignInBrowserSession::kBrowserArrivalWait * 2);
    test::settleEvents();
    EXPECT_FALSE(view.signInAddressBlock()->isVisibleTo(&view));
    EXPECT_TRUE(view.googleButton()->isBusy());
    QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    clock.advance(SignInBrowserSession::kIdleConnectionTimeout + std::chrono::seconds(1));
    QCoreApplication::processEvents();
}

TEST_F(LoginViewTest, LooksAsItsReferencePictures)
{
    struct Case
    {
        const char* name;
        OVNAppearancePreference preference;
        bool loading;
        std::optional<Provider> provider;
        std::optional<QString> error;
        bool waiting;
    };
    // The name does more than find the picture: "no-browser" in it adds the loopback address and
    // "narrow" picks the smaller size, so renaming a case can change what is drawn.
    const Case cases[] = {
        {"signin-idle-light", OVNAppearancePreference::light, false, std::nullopt, std::nullopt,
         false},
        {"signin-busy-light", OVNAppearancePreference::light, true, Provider::microsoft,
         std::nullopt, true},
        {"signin-error-dark", OVNAppearancePreference::dark, false, std::nullopt, kCancelled,
         false},
        {"signin-no-browser-light", OVNAppearancePreference::light, true, Provider::google,
         std::nullopt, false},
        {"signin-error-narrow-light", OVNAppearancePreference::light, false, std::nullopt,
         QStringLiteral("That account can't sign in to Olvane. Use your work Google or "
                        "Microsoft 365 account."),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preference is set before the view is built, so the view is created in the appearance
        // its picture shows.
        OVNAppearance::shared().setPreference(c.preference);
        FakeSignInModel model;
        if (QString::fromLatin1(c.name).contains(QStringLiteral("no-browser"))) {
            model.address = QUrl(QStringLiteral("http://127.0.0.1:41234/start"));
        }
        // No view exists yet to hear changed(), so these pictures also depend on LoginView reading
        // the model's state when it is constructed.
        model.set(c.loading, c.provider, c.error, c.waiting);
        LoginView view(model, LoginView::Settings{});
        const bool narrow = QString::fromLatin1(c.name).contains(QStringLiteral("narrow"));
        EXPECT_TRUE(test::matchesScreenshot(
            test::renderWidget(view, narrow ? QSize(440, 700) : QSize(720, 640)),
            QString::fromLatin1(c.name)));
    }
}

} // namespace
} // namespace olvane
