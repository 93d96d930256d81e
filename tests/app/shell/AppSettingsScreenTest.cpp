// Tests of the settings screen's actions: the launch-at-login switch after a failed change, the
// opt-out it records, the tray preference, and the reset's outcome once it is known.
#include "app/shell/AppSettingsScreen.h"

#include "app/design/OVNButton.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNToggle.h"
#include "app/platform/NetworkTransport.h"
#include "app/shell/OlvaneApp.h"
#include "app/signin/SignInService.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Status = LoginItems::Status;

class CountingLoginItems final : public LoginItems
{
public:
    Status status() const override { return current; }
    Result<void> registerItem() override
    {
        ++calls;
        if (fail) {
            return Error{u"denied"_s, u"Operation not permitted"_s};
        }
        current = Status::enabled;
        return {};
    }
    Result<void> unregisterItem() override
    {
        ++calls;
        if (fail) {
            return Error{u"denied"_s, u"Operation not permitted"_s};
        }
        current = Status::notRegistered;
        return {};
    }

    Status current = Status::notRegistered;
    bool fail = false;
    int calls = 0;
};

class AppSettingsScreenTest : public ::testing::Test
{
protected:
    AppSettingsScreenTest()
    {
        OlvaneApp::Parts parts;
        parts.defaults = defaults;
        parts.loginItems = items;
        const QString missing = dir.file(u"missing-config.plist"_s);
        parts.makeAuthService = [missing] {
            SignInService::Dependencies deps;
            deps.secrets = std::make_shared<test::FakeSecretStore>();
            deps.transport = std::make_shared<NetworkTransport>();
            return std::make_unique<SignInService>(missing, std::move(deps));
        };
        app = std::make_unique<OlvaneApp>(std::move(parts));
    }

    test::TempDir dir;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    std::shared_ptr<CountingLoginItems> items = std::make_shared<CountingLoginItems>();
    std::unique_ptr<OlvaneApp> app;
    test::ConsoleCapture console;
};

TEST_F(AppSettingsScreenTest, AFailedLaunchAtLoginChangeRestoresTheSwitchWithoutASecondCall)
{
    AppSettingsScreen screen(*app, {});
    EXPECT_FALSE(screen.launchAtLoginToggle()->isChecked());
    items->fail = true;
    screen.launchAtLoginToggle()->click();
    EXPECT_EQ(items->calls, 1);
    EXPECT_FALSE(screen.launchAtLoginToggle()->isChecked());
    EXPECT_EQ(console.lines(),
              QStringList{u"[Settings] \u26A0\uFE0F Launch-at-login change failed: Operation not "
                          u"permitted"_s});
    EXPECT_FALSE(app->loginItems().optedOut());

    items->fail = false;
    screen.launchAtLoginToggle()->click();
    EXPECT_EQ(items->current, Status::enabled);
    screen.launchAtLoginToggle()->click();
    EXPECT_EQ(items->current, Status::notRegistered);
    EXPECT_TRUE(app->loginItems().optedOut());
    EXPECT_EQ(items->calls, 3);
}

TEST_F(AppSettingsScreenTest, TheTraySwitchWritesThePreference)
{
    AppSettingsScreen screen(*app, {});
    EXPECT_TRUE(screen.showInMenuBarToggle()->isChecked());
    screen.showInMenuBarToggle()->click();
    EXPECT_EQ(defaults->boolValue(OlvaneApp::kShowInMenuBarKey), false);
    EXPECT_FALSE(app->showInMenuBar());
    EXPECT_EQ(app->trayIcon(), nullptr);
}

TEST_F(AppSettingsScreenTest, TheResetShowsItsRealOutcomeOnlyOnceKnownAndRecordsIt)
{
    struct Case
    {
        const char* name;
        std::optional<bool> cleared;
        QString shown;
        std::optional<bool> recorded;
    };
    const Case cases[] = {
        {"cleared", true, AppSettingsScreen::kResetDone, true},
        {"items remained", false, AppSettingsScreen::kResetFailed, false},
        {"not configured", std::nullopt, AppSettingsScreen::kResetNotConfigured, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettingsScreen screen(*app, {});
        auto gate = std::make_shared<CancellationSource>();
        using Outcome = AppSettingsScreen::ResetOutcome;
        std::optional<Outcome> answer;
        if (c.cleared) {
            answer = Outcome{*c.cleared, u"dev-1"_s};
        }
        screen.resetParts.clearEnrolment = [gate, answer] {
            return [](std::shared_ptr<CancellationSource> wait,
                      std::optional<Outcome> result) -> QCoro::Task<std::optional<Outcome>> {
                co_await Clock::system().sleep(std::chrono::hours(1), wait->token());
                co_return result;
            }(gate, answer);
        };
        std::optional<bool> recorded;
        std::optional<QString> recordedDevice;
        screen.resetParts.record = [&](bool ok, std::optional<QString> device) {
            recorded = ok;
            recordedDevice = device;
        };
        auto running = test::start(screen.resetRegistration());
        test::settleEvents(std::chrono::milliseconds(50));
        // Nothing is claimed while the reset runs.
        EXPECT_EQ(screen.resetDescription()->text(), u"Clearing\u2026"_s);
        EXPECT_FALSE(screen.resetButton()->isEnabled());
        EXPECT_FALSE(recorded);
        gate->cancel();
        test::finish(running);
        EXPECT_EQ(screen.resetDescription()->text(), c.shown);
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(recordedDevice, c.recorded ? std::optional(u"dev-1"_s) : std::nullopt);
        EXPECT_TRUE(screen.resetButton()->isEnabled());
    }
}

TEST(AppSettingsScreenTexts, DetailLineAndPlan)
{
    EXPECT_EQ(AppSettingsScreen::detailLine(u"a@b.c"_s, u"Acme \u00B7 Company admin"_s),
              u"a@b.c \u00B7 Acme \u00B7 Company admin"_s);
    EXPECT_EQ(AppSettingsScreen::detailLine(u"a@b.c"_s, QString()), u"a@b.c"_s);
    EXPECT_EQ(AppSettingsScreen::planWord(u"  professional "_s), u"Professional"_s);
    EXPECT_EQ(AppSettingsScreen::planWord(u"gold"_s), u"Gold"_s);
    EXPECT_EQ(AppSettingsScreen::planWord(u""_s), std::nullopt);
    EXPECT_EQ(AppSettingsScreen::planWord(std::nullopt), std::nullopt);
    // The notification status is always a state, never a bare dash.
    EXPECT_EQ(AppSettingsScreen::notificationsBadge(true),
              std::make_pair(u"Allowed"_s, OVNTone::ok));
    EXPECT_EQ(
        AppSettingsScreen::notificationsBadge(false),
        std::make_pair(u"Off \u2014 this desktop has no notification service"_s, OVNTone::warn));
}

} // namespace
} // namespace olvane
