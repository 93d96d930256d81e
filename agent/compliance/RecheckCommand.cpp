// The re-check command: usage, root and id checks, the trigger, and the agent's kick.
#include "agent/compliance/RecheckCommand.h"

#include "agent/compliance/CatalogueChecks.h"
#include "agent/compliance/RecheckTrigger.h"
#include "base/files/Files.h"
#include "base/text/TextUnits.h"
#include "shared/agentlink/AgentProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Turns one recheck request into a queued trigger file, then starts the agent. runRecheckCommand
// goes through usage, caller's uid, id, state folder, trigger folder, trigger file and kick in
// that order, so nothing is written before the caller and the id have passed. A failing step
// prints one line to errFd and returns a nonzero status. What the command needs to know of its
// process comes in through RecheckCommandContext, which live fills from the running system. The
// catalogue lookup answers every problem with an empty set, so a catalogue that can't be used
// means every id is refused.
constexpr qint64 kRecheckCatalogueCap = 16LL * 1024 * 1024;

void writeLine(int fd, const QString& line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take only part of the line: if 12 of 30 bytes go out, data moves on by 12 and
    // 18 are left for the next round.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            // A signal that arrives before a byte is written is no failure, so the write is tried
            // again. Another error drops the rest of the line without telling the caller.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        left -= written;
    }
}

void fail(const RecheckCommandContext& context, const QString& text)
{
    writeLine(context.errFd, u"Olvane: "_s + text);
}

} // namespace

std::optional<QString> enclosingAppBundle(const QString& executablePath)
{
    // Links are resolved first, so a link elsewhere leads to the real bundle; the result is empty
    // when the file doesn't exist.
    const QString resolved = QFileInfo(executablePath).canonicalFilePath();
    if (resolved.isEmpty()) {
        return std::nullopt;
    }
    QDir bundle = QFileInfo(resolved).dir();
    // dir() is already the first level up, so two more steps go from X.app/Contents/MacOS to
    // X.app.
    if (!bundle.cdUp() || !bundle.cdUp()) {
        return std::nullopt;
    }
    const QString path = bundle.absolutePath();
    if (!path.endsWith(u".app"_s)) {
        return std::nullopt;
    }
    return path;
}

RecheckCommandContext RecheckCommandContext::live(const QString& executablePath)
{
    RecheckCommandContext context;
    context.effectiveUID = ::geteuid();
    context.stateFolder = agentStateFolder();
    context.appBundle =
        enclosingAppBundle(executablePath.isEmpty() ? u"/proc/self/exe"_s : executablePath);
    // The agent:: prefix is needed: inside this member function the plain name would find the data
    // member being set.
    context.kickstartAgent = [] { agent::kickstartAgent(); };
    return context;
}

QSet<QString> catalogueRuleIDs(const std::optional<QString>& appBundle, const QString& pinnedSHA256)
{
    if (!appBundle) {
        return {};
    }
    Result<SafeFile> file =
        SafeFile::open(*appBundle + u"/Contents/Resources/catalogue.json"_s, LinkRule::refuseLast);
    if (!file) {
        return {};
    }
    const Result<QByteArray> bytes = file->readAll(kRecheckCatalogueCap);
    if (!bytes) {
        return {};
    }
    const auto loaded = CatalogueChecks::load(*bytes, pinnedSHA256);
    const auto* checks = std::get_if<CatalogueChecks>(&loaded);
    if (!checks) {
        return {};
    }
    QSet<QString> ids;
    for (const LiveOSCheck& check : checks->checks) {
        ids.insert(check.ruleID);
    }
    return ids;
}

void kickstartAgent(const QString& systemctl)
{
    // argv points into this buffer, so it must outlive the spawn.
    const QByteArray program = QFile::encodeName(systemctl);
    char start[] = "start";
    char unit[] = "net.olvane.agent.service";
    char* const argv[] = {const_cast<char*>(program.constData()), start, unit, nullptr};
    char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    char* const envp[] = {path, nullptr};

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return;
    }
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // posix_spawn returns its error number instead of setting errno, and child holds no usable pid
    // unless that is 0.
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, nullptr, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return;
    }
    int status = 0;
    // Reaps the child so it doesn't stay as a zombie; the command blocks here until the child
    // ends.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

int runRecheckCommand(const QStringList& arguments, const RecheckCommandContext& context)
{
    // The size is tested first because front() needs a list that isn't empty.
    if (arguments.size() != 2 || arguments.front() != u"recheck"_s) {
        fail(context, u"usage: olvane-agent recheck <control_id>"_s);
        return RecheckExit::usage;
    }
    if (context.effectiveUID != 0) {
        fail(context, u"olvane-agent recheck must be run as root"_s);
        return RecheckExit::noPermission;
    }
    const QString& id = arguments.at(1);
    const QString notACheck =
        prefixGraphemes(id, 128) + u" isn't a check in this Olvane's catalogue"_s;
    // The shape test comes first, so a malformed id never causes the catalogue to be read.
    if (!RecheckTrigger::isValidControlID(id) ||
        !catalogueRuleIDs(context.appBundle, context.pinnedSHA256).contains(id)) {
        fail(context, notACheck);
        return RecheckExit::dataError;
    }
    // This has to precede prepareFolder, which makes only the last folder of its path.
    if (const auto made = makePrivateFolder(context.stateFolder); !made) {
        fail(context, u"couldn't queue the re-check: "_s + made.error().message);
        return RecheckExit::cannotCreate;
    }
    const QString folder =
        context.stateFolder + u'/' + QString::fromLatin1(RecheckTrigger::kFolderName);
    std::optional<RecheckTrigger::TriggerError> failure = RecheckTrigger::prepareFolder(folder, 0);
    if (!failure) {
        failure = RecheckTrigger::write(id, folder);
    }
    if (failure) {
        fail(context, u"couldn't queue the re-check: "_s + failure->description());
        return RecheckExit::cannotCreate;
    }
    // The trigger is on disk before the kick, so an agent that starts at once can find it. A
    // failed kick still ends in ok, because the trigger stays queued.
    if (context.kickstartAgent) {
        context.kickstartAgent();
    }
    writeLine(context.outFd, u"Olvane: re-check of "_s + id + u" queued"_s);
    return RecheckExit::ok;
}

} // namespace olvane::agent
