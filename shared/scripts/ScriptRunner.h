// ScriptRunner: runs one check script in a fresh, tightly controlled shell and returns its run.
#pragma once

#include "base/async/OneShot.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace olvane {

/// Everything about one script run.
struct ScriptRun
{
    /// At most the first ScriptRunner::kOutputCap bytes.
    QByteArray stdout;
    /// At most the first ScriptRunner::kOutputCap bytes.
    QByteArray stderr;
    /// The exit status, or 128 plus the number of the signal that ended the script. Absent when
    /// the runner stopped it at the time limit or when it never started.
    std::optional<std::int32_t> exitCode;
    /// The time limit passed while the script still ran.
    bool timedOut = false;
    /// Why the script never started; absent once it has.
    std::optional<QString> launchError;

    friend bool operator==(const ScriptRun&, const ScriptRun&) = default;
};

/// How ScriptRunner runs scripts.
struct ScriptRunnerSettings
{
    /// The shell that runs the scripts.
    QString interpreter = QStringLiteral("/bin/zsh");
    /// The program's system root ($OLVANE_ROOT); an absolute one is handed to the script as
    /// OLVANE_ROOT, so that a check reads below the same root as the program that runs it.
    QString root = qEnvironmentVariable("OLVANE_ROOT");
    /// Between SIGTERM and SIGKILL at the time limit.
    std::chrono::milliseconds killGrace{500};
    /// How long the pipes are still read after the script exited while something the script
    /// left behind (outside its group) holds them open.
    std::chrono::milliseconds drainAfterExit{1000};
};

/// One program that ScriptRunner::runProgram runs directly, never through a shell.
struct ProgramCall
{
    /// An absolute path.
    QString executable;
    QStringList arguments;
    /// The program's whole environment, as "NAME=value" entries.
    QStringList environment;
    /// Written to standard input, which then ends; without any, standard input is /dev/null.
    /// At most ScriptRunner::kMaxInput bytes.
    QByteArray input;
    /// Standard error goes to the standard output pipe, so that `stdout` holds both in order.
    bool mergeErrors = false;
};

/// Runs script text as a file of its own (mode 0600, in a 0700 folder, removed afterwards) with
/// the interpreter and "-f", an environment of PATH alone (and the settings' root), standard input
/// from /dev/null, output and error on two capped pipes, no other descriptor, an empty signal mask,
/// default signal actions, and a process group of its own. When the script exits, the rest of its
/// group is killed; at the time limit the group gets SIGTERM and, after `killGrace`, SIGKILL, and
/// reading stops. Never throws; every failure before the start is a `launchError` sentence.
class ScriptRunner
{
public:
    /// Per stream.
    static constexpr qsizetype kOutputCap = 262'144;
    /// One buffer for both pipes.
    static constexpr qsizetype kReadBufferSize = 65'536;

    using Settings = ScriptRunnerSettings;

    using Continuation = OneShot<ScriptRun>;

    ScriptRunner() = delete;

    /// Runs the script on the blocking pool; the caller continues on its own thread.
    static QCoro::Task<ScriptRun> run(QString script, QString folder, double timeoutSeconds,
                                      Settings settings = {});
    /// Starts the run on the blocking pool and resumes `continuation` once with its result.
    static void start(QString script, QString folder, double timeoutSeconds,
                      Continuation continuation, Settings settings = {});
    /// The whole run on the calling thread; blocks for at most the time limit, the grace and the
    /// clean-up.
    static ScriptRun runSynchronously(const QString& script, const QString& folder,
                                      double timeoutSeconds, const Settings& settings = {});

    /// The most standard input a program is given: what a pipe takes without waiting.
    static constexpr qsizetype kMaxInput = 4096;

    /// Runs a program the way scripts run (own process group, the group ended at the time limit
    /// with SIGTERM and then SIGKILL, reading stopped then, capped output), with its own
    /// arguments, environment and input, on the blocking pool.
    static QCoro::Task<ScriptRun> runProgram(ProgramCall call, double timeoutSeconds,
                                             Settings settings = {});
    static ScriptRun runProgramSynchronously(const ProgramCall& call, double timeoutSeconds,
                                             const Settings& settings = {});
};

} // namespace olvane
