// The parts the enrolment tests share: a deployment settings file, a service on the fake
// platform, and running a coroutine on virtual time while real requests go out.
#pragma once

#include "app/platform/NetworkTransport.h"
#include "app/signin/AlertPresenter.h"
#include "app/signin/OlvaneAuthService.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeAgentLink.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QList>
#include <QMap>

#include <gtest/gtest.h>

namespace olvane::test {

/// Where a device registers with the platform.
inline const QString kRegisterPath = QStringLiteral("/registered-devices");

/// Writes an XML property list of string entries; a `raw` fragment is added inside the dict.
inline QString writeConfig(const TempDir& dir, const QMap<QString, QString>& strings,
                           const QString& raw = {})
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<plist version=\"1.0\"><dict>");
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        text += QStringLiteral("<key>") + it.key().toHtmlEscaped() +
                QStringLiteral("</key><string>") + it.value().toHtmlEscaped() +
                QStringLiteral("</string>");
    }
    text += raw + QStringLiteral("</dict></plist>\n");
    const QString path = dir.file(QStringLiteral("config.plist"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    return path;
}

/// Everything an enrolment service talks to, real where it can be: the platform is a loopback
/// server reached through the real transport; the secret store, the agent and time are fakes.
struct EnrollmentHarness
{
    FakePlatform platform;
    TempDir dir;
    FakeClock clock;
    ConsoleCapture console;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeAgentLink> agent = std::make_shared<FakeAgentLink>();

    static constexpr const char* kService = "net.olvane.monitor";

    OlvaneAuthService::Setup setup(std::optional<QString> configPath)
    {
        OlvaneAuthService::Setup s;
        s.configPlistPath = std::move(configPath);
        s.bundlePath = QStringLiteral("/Applications/Olvane.app");
        s.appVersion = QStringLiteral("2.4.1");
        s.secrets = secrets;
        s.transport = std::make_shared<NetworkTransport>();
        s.agent = agent;
        s.clock = &clock;
        s.describeDevice = [] {
            return OlvaneAuthService::DeviceDescription{
                QStringLiteral("studio-7"), QStringLiteral("PF2ABCDE"),
                QStringLiteral("20XWCTO1WW"), QStringLiteral("Debian GNU/Linux 12")};
        };
        return s;
    }

    /// A service whose base address is the fake platform's (or `base`).
    std::shared_ptr<OlvaneAuthService> service(std::optional<QString> base = std::nullopt)
    {
        auto made = OlvaneAuthService::create(setup(
            writeConfig(dir, {{QStringLiteral("APIBaseURL"), base.value_or(platform.baseURL())}})));
        EXPECT_TRUE(made);
        return made;
    }

    void store(const QString& account, const QByteArray& value)
    {
        secrets->items.insert({QString::fromLatin1(kService), account}, value);
    }
    std::optional<QByteArray> item(const QString& account) const
    {
        return secrets->item(QString::fromLatin1(kService), account);
    }
    /// The console lines since the last call.
    QStringList takeLines()
    {
        QStringList lines = console.lines();
        console.clear();
        return lines;
    }
};

/// Answers each alert with the next scripted response (nothing once the script is used up),
/// recording what was shown.
class ScriptedAlerts final : public AlertPresenter
{
public:
    explicit ScriptedAlerts(QList<std::optional<int>> script = {})
        : responses(std::move(script))
    {}
    void activateApp() override { ++activations; }
    QCoro::Task<std::optional<int>> show(AlertRequest alert) override
    {
        shown.append(alert);
        std::optional<int> response = responses.isEmpty() ? std::nullopt : responses.takeFirst();
        co_return response;
    }

    QList<std::optional<int>> responses;
    QList<AlertRequest> shown;
    int activations = 0;
};

/// Runs `task` to its end: real events while requests are out, and whenever it waits on the
/// fake clock, the clock moves to the next wake. The moves are appended to `waits` in seconds.
/// Nothing when it never ends.
template <typename T>
std::optional<T> runOnClock(FakeClock& clock, QCoro::Task<T> task, QList<double>* waits = nullptr)
{
    Running<T> running = start(std::move(task));
    for (int step = 0; step < 100; ++step) {
        const bool progressed =
            runEventsUntil([&] { return running.done() || clock.timeUntilNextWake().has_value(); });
        EXPECT_TRUE(progressed) << "the operation waits on something that never comes";
        if (!progressed || running.done()) {
            break;
        }
        const Duration next = *clock.timeUntilNextWake();
        if (waits) {
            waits->append(std::chrono::duration<double>(next).count());
        }
        clock.advance(next);
    }
    settleEvents();
    EXPECT_TRUE(running.done());
    return *running.result;
}

} // namespace olvane::test
