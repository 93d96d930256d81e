// DevPlatform: the platform API of the development platform, on 127.0.0.1, over the demo company.
#pragma once

#include "base/core/Result.h"
#include "tools/devplatform/DemoCompany.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace olvane::devplatform {

/// Serves every platform endpoint the app calls, in the shapes its records read, with state that
/// follows what the app does: conversations answered with a canned reply and titled, enrolment
/// approved after `approvalDelay`, app events, device reports and compliance rows kept, live
/// chats answered by a scripted engineer. The person behind a bearer token is asked of the
/// issuer's userinfo endpoint. Listens on 127.0.0.1 only; its own threads; thread-safe.
class DevPlatform
{
public:
    struct Options
    {
        /// The issuer whose access tokens are accepted ("http://127.0.0.1:<port>").
        QString issuer;
        /// How long a new registration waits before it is approved; negative: until
        /// approveWaitingDevices() or an administrator approves it.
        std::chrono::milliseconds approvalDelay{5000};
        /// 0: a free port.
        quint16 port = 0;
        /// The company, registrations, conversations and live chats are read from this file at
        /// start (when it exists) and written to it after every change; absent: memory only.
        std::optional<QString> stateFile;
        /// Level is offered to every device: check-ins say so and this is the company's install
        /// key. Absent: not offered (the install key is refused).
        std::optional<QString> levelInstallKey;
    };

    /// One device report or compliance batch as received.
    struct Received
    {
        QString deviceId;
        QString kind;
        nlohmann::json body;
    };

    DevPlatform();
    ~DevPlatform();
    DevPlatform(const DevPlatform&) = delete;
    DevPlatform& operator=(const DevPlatform&) = delete;

    /// Seeds the company and listens; the port, or why it could not listen.
    Result<quint16> start(const Options& options);
    void stop();

    quint16 port() const;
    /// "http://127.0.0.1:<port>", the app's APIBaseURL.
    QString baseURL() const;

    /// The private root of the development run (OLVANE_ROOT of its app and agent), where a demo
    /// fix makes its change once it is verified; without one nothing is changed anywhere.
    void setDemoRoot(std::optional<QString> root);

    /// Approves every registration still waiting, as an administrator would.
    void approveWaitingDevices();

    // What the app has sent, for tests and the console.
    std::vector<Received> deviceReports() const;
    std::vector<Received> complianceBatches() const;
    std::vector<nlohmann::json> appEvents() const;
    /// Requests answered so far, whatever their status.
    qint64 requestsAnswered() const;
    /// The last check-in a device sent (this run or an earlier one with the same state file).
    std::optional<nlohmann::json> lastCheckIn(const QString& deviceId) const;
    /// Every registration, the seeded ones and those the app made.
    std::vector<PlatformRegisteredDevice> registrations() const;
    /// The last management survey a device uploaded (kept beside the state file when there is
    /// one, in its folder "management-surveys").
    std::optional<nlohmann::json> managementSurvey(const QString& deviceId) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace olvane::devplatform
