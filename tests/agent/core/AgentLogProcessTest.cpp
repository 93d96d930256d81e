// Tests of the real olvane-agent program's log search and recipe log collection, asked over its
// socket by the app's AgentManager and the log bundles' agent source, with journal files and log
// folders under a temporary root and logind answered on a private bus.
#include "AgentProgram.h"
#include "app/agentlink/AgentManager.h"
#include "app/bundles/AgentManagerRecipeLogs.h"
#include "base/defaults/Defaults.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::finish;
using test::runEventsUntil;

using test::kAgentProgram;
using test::writeFile;
// Journal times are microseconds since the epoch, so `now - 20 * kMinuteUsec` is an entry twenty
// minutes old.
constexpr std::int64_t kMinuteUsec = 60'000'000;

// Adds the sender's user id to a journal entry as `_UID`, since the search and the export tell one
// person's entries from another's by it. The process id 4242 is arbitrary.
test::JournalRecord logged(std::int64_t usec, const QByteArray& process, std::uint32_t uid,
                           int priority, const QByteArray& message)
{
    return test::journalMessage(usec, process, 4242, priority, message)
        .with("_UID", QByteArray::number(uid));
}

TEST(AgentLogProcessTest, TheAgentSearchesAndCollectsOnlyForThePersonAtTheConsole)
{
    // The agent checks the caller against the console, and this process is the caller.
    const std::uint32_t me = ::getuid();
    // Only has to differ from this process's own id; the test never runs anything under it.
    const std::uint32_t other = me + 1000;
    test::TempDir root;
    // Real time, because the agent is a separate process that reads the system's clock and cannot
    // be handed a virtual one.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The search is asked for the app's name, while the journal entries carry the program
    // `texteditor` from the Exec line; this desktop file is what ties the two together.
    ASSERT_TRUE(writeFile(root.path() + u"/usr/share/applications/editor.desktop"_s,
                          "[Desktop Entry]\nType=Application\nName=Text Editor\n"
                          "Exec=texteditor %F\n"));
    ASSERT_TRUE(
        writeFile(root.path() + u"/var/log/Adobe/Installers/Install.log"_s, "installed 26.1\n"));
    const QString journal = root.path() + u"/var/log/journal"_s;
    QDir().mkpath(journal);
    // Of the five entries the search may count two, the error 20 minutes ago and the fault
    // (priority 2) 10 minutes ago. The collection may export one, "gpu reset". The entries of
    // `other` lie within the same times and programs, so only the user id keeps them out.
    ASSERT_TRUE(test::writeJournal(
        journal,
        {logged(now - 20 * kMinuteUsec, "texteditor", me, 3, "file 12 not found"),
         logged(now - 15 * kMinuteUsec, "texteditor", other, 3, "other user's secret.txt"),
         logged(now - 10 * kMinuteUsec, "texteditor", me, 2, "assertion failed"),
         logged(now - 9 * kMinuteUsec, "Adobe Photoshop 2025", me, 3, "gpu reset"),
         logged(now - 8 * kMinuteUsec, "Adobe Photoshop 2025", other, 3, "other user's.psd")}));

    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    test::LogindStandIn logind(bus);
    // This account is seated before the agent starts, so the agent finds its caller at the console
    // from the beginning.
    ASSERT_TRUE(logind.start() && logind.seat(me, u"ann"_s)) << bus.setupLog().toStdString();

    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"OLVANE_ROOT"_s, root.path());
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, bus.address());
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(kAgentProgram, {});
    ASSERT_TRUE(agent.waitForStarted());
    const QString socket = root.path() + u"/run/olvane/agent.sock"_s;
    // waitForStarted only shows that the process runs. The socket file appears later, and a
    // manager asking before that would find nothing to connect to.
    ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(socket); }, 20s));

    AgentManager::Setup setup;
    setup.socketPath = socket;
    setup.unitPath = root.file(u"net.olvane.agent.service"_s);
    ASSERT_TRUE(writeFile(setup.unitPath, "[Unit]\n"));
    // The agent runs under the test's own account here, so that id is the peer the manager is told
    // to accept.
    setup.peerPolicy = {me, me};
    setup.defaults = Defaults::inMemory();
    setup.watchActivation = false;
    auto manager = std::make_unique<AgentManager>(std::move(setup));
    // An empty outer optional means the time ran out, an empty inner one that the refresh brought
    // nothing; value_or folds both into one failure.
    ASSERT_TRUE(finish(manager->refreshNow(), 20s).value_or(std::nullopt).has_value());
    AgentManagerRecipeLogs bundles(manager.get());
    test::ConsoleCapture console;

    // The search counts this user's errors and faults, never another user's.
    const auto searched = finish(manager->searchAppLogs(u"text editor"_s, 30), 20s);
    // Two layers of optional come first: the wait may time out, and the manager may have no
    // answer. Beneath them a variant holds either the summary or a sentence explaining a refusal.
    ASSERT_TRUE(searched && *searched);
    const AppLogSummary* summary = std::get_if<AppLogSummary>(&**searched);
    ASSERT_TRUE(summary) << std::get<QString>(**searched).toStdString();
    EXPECT_EQ(summary->app, u"Text Editor"_s);
    EXPECT_EQ(summary->minutes, 30);
    EXPECT_EQ(summary->errors, 1);
    EXPECT_EQ(summary->faults, 1);
    EXPECT_EQ(summary->lines.size(), 2);

    // The bundle's agent part: the system-wide file and this user's own export.
    const auto collected = finish(bundles.collectRecipeLogs(u"adobe.photoshop"_s), 30s);
    ASSERT_TRUE(collected && *collected) << console.lines().join(u'\n').toStdString();
    const AgentRecipeLogs& logs = **collected;
    EXPECT_EQ(logs.recipeId, u"adobe.photoshop"_s);
    const QList<AgentRecipeLogs::File> files = {
        {u"cc_install_log"_s, u"Install.log"_s, "installed 26.1\n", false}};
    EXPECT_EQ(logs.files, files);
    ASSERT_TRUE(logs.unifiedLog);
    // The entry about "other user's.psd" has the same program and is newer, so a single line shows
    // it was left out.
    ASSERT_EQ(logs.unifiedLog->size(), 1);
    EXPECT_TRUE(logs.unifiedLog->first().endsWith(u"gpu reset"_s));

    // A second collection at once is refused; the bundle goes without the agent's part.
    const auto again = finish(bundles.collectRecipeLogs(u"adobe.photoshop"_s), 20s);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_TRUE(console.lines().contains(u"[AgentManager] log collection: Logs were collected a "
                                         "moment ago. Try again in a minute."_s))
        << console.lines().join(u'\n').toStdString();

    // Someone else at the console: this caller is refused once the agent has had logind's
    // signals.
    ASSERT_TRUE(logind.seat(other, u"bob"_s));
    const QString refusal = u"Only the person signed in at this computer can search logs."_s;
    QString answer;
    // The agent hears of the new seat by a signal, at a moment the test cannot know. Until then it
    // may answer with a summary or say that the last search was too recent, so up to 50 answers
    // are tried for the expected sentence.
    for (int attempt = 0; attempt < 50 && answer != refusal; ++attempt) {
        const auto refused = finish(manager->searchAppLogs(u"Text Editor"_s, 30), 20s);
        ASSERT_TRUE(refused && *refused);
        // A summary turns into an empty string, which never equals the refusal, so the loop goes
        // on.
        answer = std::get_if<QString>(&**refused) ? std::get<QString>(**refused) : QString();
    }
    EXPECT_EQ(answer, refusal);
    // Drops the earlier lines, so the message looked for below can only come from the next
    // collection.
    console.clear();
    const auto notCollected = finish(bundles.collectRecipeLogs(u"adobe.photoshop"_s), 20s);
    ASSERT_TRUE(notCollected);
    EXPECT_EQ(*notCollected, std::nullopt);
    EXPECT_TRUE(console.lines().contains(u"[AgentManager] log collection: Only the person signed "
                                         "in at this computer can collect logs."_s))
        << console.lines().join(u'\n').toStdString();

    // The manager goes first and its events are settled, so it is no longer connected when the
    // agent is told to stop.
    manager.reset();
    test::settleEvents(200ms);
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished(10000));
}

} // namespace
} // namespace olvane
