// ManagementSurveyor: the agent's survey of how this computer is managed: once a day and on
// request, one collection at a time, the last survey kept on disk and served to the person at
// the console.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "agent/core/UserRateLimiter.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/SharedTask.h"
#include "base/async/TaskHandle.h"
#include "base/log/Logger.h"
#include "shared/survey/ManagementSurvey.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace olvane::agent {

/// Collects one survey; may take a while. Cancelled when the collection's time is up.
using SurveyCollector = std::function<QCoro::Task<ManagementSurvey>(CancellationToken)>;

class ManagementSurveyor final : public QObject, public ManagementSurveyService
{
public:
    static constexpr int kDueSeconds = 86400;
    static constexpr int kTickSeconds = 3600;
    /// A collection that has not ended by then is given up, so that a hung read or tool can
    /// never keep every later request waiting.
    static constexpr int kCollectionLimitSeconds = 300;

    struct Setup
    {
        /// Where "management-survey.json" lives.
        QString stateFolder;
        Clock* clock = &Clock::system();
        const ConsoleUser* console = nullptr;
        /// Administrators may ask as the person at the console may; none counts as no one.
        std::function<bool(std::uint32_t uid)> isAdministrator;
        SurveyCollector collect;
    };

    explicit ManagementSurveyor(Setup setup, QObject* parent = nullptr);
    ~ManagementSurveyor() override;

    /// The collection on this computer: the tools found below `root` by the built-in list, the
    /// members of the administrators' group `adminGroup()` names, the console user, the system's
    /// version and whether the root file system is encrypted. Reads run on the blocking pool.
    static SurveyCollector liveCollector(QString root, Clock* clock, const ConsoleUser* console,
                                         std::function<QString()> adminGroup);

    void setOnSurvey(SurveyHook hook) override { m_onSurvey = std::move(hook); }
    /// Loads the stored survey, hands a recent one to the hook, starts the hourly tick and
    /// surveys when one is due.
    void start() override;
    QCoro::Task<> surveyNow() override;
    DataAnswer survey(std::uint32_t uid) override;
    QCoro::Task<DataAnswer> runSurvey(std::uint32_t uid, QDateTime now) override;

    /// Starts a survey in the background when there is none or the last is not between 0 and
    /// 86400 s old.
    void surveyIfDue(const QDateTime& now);
    /// The survey being collected (joined) or a new one; none when the collection ran out of time.
    QCoro::Task<std::optional<ManagementSurvey>> surveyNowValue();

    const std::optional<ManagementSurvey>& last() const { return m_last; }
    bool running() const { return m_running.has_value(); }
    QString surveyFile() const;

    /// The sentences of the rate limit, per user: 60 s apart, 6 an hour.
    static UserRateLimits limits();

private:
    static QCoro::Task<> tick(QPointer<ManagementSurveyor> self, Clock* clock,
                              CancellationToken token);
    static QCoro::Task<> handOn(SurveyHook hook, QByteArray survey);
    static QCoro::Task<> surveyInBackground(QPointer<ManagementSurveyor> self);
    void save(const ManagementSurvey& survey) const;
    /// The person at the console, an administrator or root.
    bool mayAsk(std::uint32_t uid) const;

    Setup m_setup;
    Logger m_log;
    std::optional<ManagementSurvey> m_last;
    SurveyHook m_onSurvey;
    std::optional<SharedTask<std::optional<ManagementSurvey>>> m_running;
    UserRateLimiter m_limiter;
    TaskHandle m_timer;
};

} // namespace olvane::agent
