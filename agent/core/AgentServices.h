// AgentServices: what the agent core calls of its other services (compliance engine, updater,
// Level, management survey, log search and collection), each behind a small interface.
#pragma once

#include "shared/status/AgentStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane::agent {

/// Bytes, a sentence, both or neither: the replies that carry a document.
struct DataAnswer
{
    std::optional<QByteArray> bytes;
    std::optional<QString> sentence;

    friend bool operator==(const DataAnswer&, const DataAnswer&) = default;
};

/// A service's part of the status reply. Each service brings its part up to date as it sees fit
/// and writes it, so that the reply's builder reaches into none of them.
class StatusPart
{
public:
    virtual ~StatusPart();
    virtual void addStatusPart(AgentStatus& status) = 0;
};

/// The compliance engine, one per process, used on the main thread only.
class ComplianceEngine
{
public:
    virtual ~ComplianceEngine();
    /// Loads its queue, prepares its folders and starts its timers and watch.
    virtual void start() = 0;
    virtual QCoro::Task<> runChecks() = 0;
    /// False at once without a device credential; otherwise asks for a check-in and a run.
    virtual bool checkInAndRunChecks(QDateTime now) = 0;
    /// Nothing when the re-check was queued, else a sentence for the person; answers before the
    /// check runs.
    virtual std::optional<QString> recheck(const QString& controlID, std::uint32_t uid,
                                           const QDateTime& now) = 0;
    /// The platform switched compliance on (a fresh run) or off (the queued results are dropped,
    /// now or when the run under way ends).
    virtual void applyComplianceSwitch(bool on) = 0;
};

class AgentUpdater : public StatusPart
{
public:
    ~AgentUpdater() override;
    /// The updater's state as it stands.
    void addStatusPart(AgentStatus& status) override;
    virtual void start() = 0;
    virtual AgentUpdateStatus status() const = 0;
    /// Whether an updater exists and may check now.
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual bool installNow() = 0;
};

class LevelService : public StatusPart
{
public:
    ~LevelService() override;
    /// The state last probed (the status's caller keeps it fresh); during an install or a
    /// removal, its phase is what counts.
    void addStatusPart(AgentStatus& status) override;
    virtual LevelStatus status() const = 0;
    /// Probes the computer and keeps the probe's installed, running, version and left-behind
    /// values, with the stored phase and last result.
    virtual void refreshStatus() = 0;
    virtual QCoro::Task<std::optional<QString>> install(QString installKey) = 0;
    virtual QCoro::Task<std::optional<QString>> uninstall() = 0;
    virtual QCoro::Task<std::optional<QString>> installFromPlatform() = 0;
    /// An install from the platform is under way.
    virtual bool installingFromPlatform() const = 0;
    /// The last probe found only Level's application, without its daemon or command: what a
    /// removal leaves when the application could not be deleted.
    virtual bool onlyApplicationLeft() const { return false; }
};

class ManagementSurveyService
{
public:
    using SurveyHook = std::function<QCoro::Task<>(QByteArray survey)>;

    virtual ~ManagementSurveyService();
    virtual void setOnSurvey(SurveyHook hook) = 0;
    virtual void start() = 0;
    virtual QCoro::Task<> surveyNow() = 0;
    virtual DataAnswer survey(std::uint32_t uid) = 0;
    virtual QCoro::Task<DataAnswer> runSurvey(std::uint32_t uid, QDateTime now) = 0;
};

/// Application-log search and recipe log collection for the person at the console.
class LogServices
{
public:
    virtual ~LogServices();
    virtual QCoro::Task<DataAnswer> collectRecipeLogs(QString recipeID, std::uint32_t uid,
                                                      QDateTime now) = 0;
    virtual QCoro::Task<DataAnswer> searchAppLogs(QString app, qint64 minutes, std::uint32_t uid,
                                                  QDateTime now) = 0;
};

} // namespace olvane::agent
