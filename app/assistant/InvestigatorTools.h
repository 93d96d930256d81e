// The investigator's read-only look-up tools: system information, network, checks, crashes, logs.
#pragma once

#include "app/assistant/SystemProfileSource.h"
#include "app/probes/NetworkProbe.h"
#include "base/async/Clock.h"
#include "os/CrashRecords.h"
#include "os/LanguageModel.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

class AppLogSearching;
class CallLog;
class ProblemChecks;

/// Where the tools read: the System Information source, a maker of network probes (a fresh
/// probe for every call), where crashes are recorded and the clock that dates the crash window.
struct InvestigatorReaders
{
    std::shared_ptr<SystemProfileSource> profiles;
    std::function<std::shared_ptr<NetworkProbeCapabilities>()> networkProbe;
    CrashRecords::Settings crashRecords;
    Clock* clock = &Clock::system();

    /// This computer's sources.
    static InvestigatorReaders live();
};

/// The sections the model may ask System Information for, in case order.
const QStringList& infoSections();

/// The progress line for one tool call.
QString toolStatusLine(const QString& tool, const QString& argument);

/// A tool that reads through the investigation's counted call log.
class InvestigatorTool : public LanguageModelTool
{
public:
    InvestigatorTool(QString name, QString description, std::shared_ptr<CallLog> log);

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }

protected:
    const std::shared_ptr<CallLog>& log() const { return m_log; }

private:
    QString m_name;
    QString m_description;
    std::shared_ptr<CallLog> m_log;
};

class SystemInfoTool final : public InvestigatorTool
{
public:
    SystemInfoTool(std::shared_ptr<CallLog> log, InvestigatorReaders readers);
    GenerationSchema arguments() const override;
    QCoro::Task<Result<QString>> call(GeneratedContent arguments,
                                      CancellationToken cancel) override;

private:
    InvestigatorReaders m_readers;
};

class NetworkStatusTool final : public InvestigatorTool
{
public:
    NetworkStatusTool(std::shared_ptr<CallLog> log, InvestigatorReaders readers);
    GenerationSchema arguments() const override;
    QCoro::Task<Result<QString>> call(GeneratedContent arguments,
                                      CancellationToken cancel) override;

private:
    InvestigatorReaders m_readers;
};

/// Answers one area's findings from the message's problem checks, which must outlive the tool.
class RunChecksTool final : public InvestigatorTool
{
public:
    RunChecksTool(std::shared_ptr<CallLog> log, std::shared_ptr<ProblemChecks> checks);
    GenerationSchema arguments() const override;
    QCoro::Task<Result<QString>> call(GeneratedContent arguments,
                                      CancellationToken cancel) override;

private:
    std::shared_ptr<ProblemChecks> m_checks;
};

class CrashReportsTool final : public InvestigatorTool
{
public:
    CrashReportsTool(std::shared_ptr<CallLog> log, InvestigatorReaders readers);
    GenerationSchema arguments() const override;
    QCoro::Task<Result<QString>> call(GeneratedContent arguments,
                                      CancellationToken cancel) override;

private:
    InvestigatorReaders m_readers;
};

/// Reads one app's recent errors, only for an app the employee named in `question`: an app the
/// message does not name is refused before the call is counted, and an app the searcher found
/// under another name is reported instead of read.
class AppLogsTool final : public InvestigatorTool
{
public:
    AppLogsTool(std::shared_ptr<CallLog> log, std::shared_ptr<AppLogSearching> logs,
                QString question);
    GenerationSchema arguments() const override;
    QCoro::Task<Result<QString>> call(GeneratedContent arguments,
                                      CancellationToken cancel) override;

    /// Whether every significant word of `app` is a word of `question`; false when `app` has no
    /// significant word.
    static bool isNamedIn(const QString& app, const QString& question);
    static const QString& notNamed();

private:
    std::shared_ptr<AppLogSearching> m_logs;
    QString m_question;
};

} // namespace olvane
