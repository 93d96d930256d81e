// LocalInvestigator: lets the on-device model look things up with counted read-only tools.
#pragma once

#include "app/assistant/AppLogSearching.h"
#include "app/assistant/AssistantRecords.h"
#include "app/assistant/InvestigatorTools.h"
#include "app/assistant/LocalAssistant.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "os/LanguageModel.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace olvane {

class ProblemChecks;

/// The tool calls of one investigation: it lets at most `limit` readers run, and records each
/// call once its reader has answered. Calls beyond the limit get a refusal text and leave no
/// trace. Use from one thread; readers that wait let other calls begin meanwhile.
class CallLog
{
public:
    /// Reads one tool's text; never fails.
    using Reader = std::function<QCoro::Task<QString>()>;

    CallLog(int limit, LocalAssistant::StepCallback onStep);

    /// The text the tool hands on under its heading: what the reader read, or the refusal once
    /// the limit is used up.
    static QCoro::Task<QString> run(std::shared_ptr<CallLog> log, QString tool, QString argument,
                                    Reader read);

    /// What a call beyond the limit gets instead of a reading.
    static const QString& limitReached();

    /// The completed calls, in the order they completed.
    const QList<InvestigationNotes::ToolCall>& calls() const { return m_calls; }
    int started() const { return m_started; }
    int limit() const { return m_limit; }

private:
    QList<InvestigationNotes::ToolCall> m_calls;
    int m_started = 0;
    int m_limit = 0;
    LocalAssistant::StepCallback m_onStep;
};

/// Answers a question about this computer, or explains a problem, by letting the on-device model
/// read through a few look-up tools, and returns its notes with everything the tools read. The
/// model's availability is the caller's to check. When the model runs out of room after at least
/// one completed call, the notes are `noSummary()` and the calls are kept; every other model
/// failure is handed back as it came.
class LocalInvestigator
{
public:
    static constexpr int maxToolCalls = 3;
    static constexpr int maxProblemToolCalls = 4;

    /// Reads this computer and searches logs with a LocalAppLogSearcher.
    explicit LocalInvestigator(std::shared_ptr<LanguageModel> model);
    LocalInvestigator(std::shared_ptr<LanguageModel> model, std::shared_ptr<AppLogSearching> logs,
                      InvestigatorReaders readers, Clock* clock = &Clock::system());

    static const QString& noSummary();
    static const QString& appTroublePattern();
    /// Whether the message speaks of an app in trouble, which earns the crash and log tools.
    static bool mentionsAppTrouble(const QString& issue);
    static QString questionInstructions();
    static QString problemInstructions();

    /// The application-log searcher the log tool reads through.
    const std::shared_ptr<AppLogSearching>& logs() const { return m_logs; }

    /// `checks` present: a problem, which gets the checks tool and one more call.
    QCoro::Task<LanguageModelResult<InvestigationNotes>>
    investigate(QString issue, std::shared_ptr<ProblemChecks> checks,
                LocalAssistant::StepCallback onStep, CancellationToken cancel) const;
    QCoro::Task<LanguageModelResult<InvestigationNotes>>
    investigate(QString issue, CancellationToken cancel) const;

private:
    std::shared_ptr<LanguageModel> m_model;
    std::shared_ptr<AppLogSearching> m_logs;
    InvestigatorReaders m_readers;
    Clock* m_clock;
};

} // namespace olvane
