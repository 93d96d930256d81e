// Tests of the agent's state files: their JSON forms, modes, and whole replacement under a crash.
#include "agent/core/StateFiles.h"

#include "agent/core/AgentConfig.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Keeps the permission, set-id and sticky bits and drops the file type. A path that can't be
// examined gives 0, which equals none of the modes expected below, so a missing file fails the
// comparison.
mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// A file that can't be opened reads like an empty one; callers that must tell the two apart can't
// do so from the result.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files count seconds from 978307200 s after the Unix epoch, the start of 2001 in UTC. Writing
// the sum this way makes the expected adoptedAt readable: 700000000.0, and 700000000.5 once 500 ms
// are added.
const QDateTime kAdopted = QDateTime::fromSecsSinceEpoch(978307200 + 700000000, Qt::UTC);

TEST(StateFilesTest, WritesTheDocumentedJsonForms)
{
    // The bytes are compared whole, so the order of the keys, the missing blanks and the fraction
    // in 700000000.0 belong to the form. An empty optional leaves its key out instead of writing
    // null: a switch with no value becomes an empty object.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QByteArray expected;
    } cases[] = {
        {"credential", encode(DeviceCredential{u"dev-1"_s, u"olvdev_x"_s, kAdopted, u"ann"_s}),
         R"({"deviceID":"dev-1","token":"olvdev_x","adoptedAt":700000000.0,"lastConsoleUser":"ann"})"},
        {"credential without user",
         encode(DeviceCredential{u"dev-1"_s, u"olvdev_x"_s, kAdopted.addMSecs(500), std::nullopt}),
         R"({"deviceID":"dev-1","token":"olvdev_x","adoptedAt":700000000.5})"},
        {"switch on", encode(ComplianceSwitch{true}), R"({"active":true})"},
        {"switch absent", encode(ComplianceSwitch{}), "{}"},
        {"availability", encode(LevelAvailability{false}), R"({"available":false})"},
        {"removal", encode(PendingLevelRemoval{u"dev-1"_s, kAdopted}),
         R"({"deviceID":"dev-1","uninstalledAt":700000000.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, c.expected);
    }
}

TEST(StateFilesTest, ReadsOnlyWellFormedFiles)
{
    // An unknown key is passed over and a missing lastConsoleUser gives an empty optional. The
    // time 1.5 becomes 978307200 + 1.5 s, which is 978307201500 ms since the Unix epoch, so the
    // half second survives the reading.
    EXPECT_EQ(
        decodeDeviceCredential(R"({"deviceID":"d","token":"t","adoptedAt":1.5,"x":1})"),
        (DeviceCredential{u"d"_s, u"t"_s, QDateTime::fromMSecsSinceEpoch(978307201500, Qt::UTC),
                          std::nullopt}));
    // A key with the wrong type refuses the whole file, even lastConsoleUser, which may be absent.
    // The date as text is refused as well, because adoptedAt has to be a number.
    const QByteArray bad[] = {
        R"({"deviceID":"d","token":"t","adoptedAt":"2024-01-01T00:00:00Z"})",
        R"({"deviceID":"d","adoptedAt":1})",
        R"({"deviceID":1,"token":"t","adoptedAt":1})",
        R"({"deviceID":"d","token":"t","adoptedAt":1,"lastConsoleUser":3})",
        "[]",
        "not json",
    };
    for (const QByteArray& text : bad) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(decodeDeviceCredential(text).has_value());
    }
    // Comparing the optional with a value also proves that the decoding succeeded. An absent key
    // and a null both mean a switch with no value, whereas a number in its place is an error and
    // not a truth value.
    EXPECT_EQ(decodeComplianceSwitch("{}"), ComplianceSwitch{});
    EXPECT_EQ(decodeComplianceSwitch(R"({"active":null})"), ComplianceSwitch{});
    EXPECT_FALSE(decodeComplianceSwitch(R"({"active":1})").has_value());
}

TEST(StateFilesTest, TheCredentialNarrowsTheFolderAndIsPrivateFromItsCreation)
{
    olvane::test::TempDir dir;
    const StateFolder state(dir.path() + u"/var/lib/olvane"_s);
    ASSERT_TRUE(state.saveCredential({u"dev-1"_s, u"olvdev_x"_s, kAdopted, std::nullopt}).ok());
    EXPECT_EQ(modeOf(state.folder()), 0700u);
    EXPECT_EQ(modeOf(state.deviceCredentialFile()), 0600u);
    // Reads the credential back through the same folder object, so the saved form and the reader
    // are shown to agree.
    EXPECT_EQ(state.readCredential()->deviceID, u"dev-1"_s);

    // A folder made wider, or first made by another writer, is narrowed by whichever file is
    // written next: none of them may leave the credential's folder open.
    const struct
    {
        const char* name;
        // Runs later, inside the loop, and captures the state folder by reference. Each writer
        // saves a different file, paired with the path whose mode is checked after it.
        std::function<bool()> write;
        QString file;
    } writers[] = {
        {"credential",
         [&] {
             return state.saveCredential({u"dev-2"_s, u"olvdev_y"_s, kAdopted, {}}).ok();
         },
         state.deviceCredentialFile()},
        {"compliance switch", [&] { return state.saveComplianceSwitch({true}); },
         state.complianceSwitchFile()},
        {"Level availability", [&] { return state.saveLevelAvailability({true}); },
         state.levelAvailabilityFile()},
        {"Level removal",
         [&] {
             return state.saveLevelRemoval({u"dev-2"_s, kAdopted});
         },
         state.levelRemovalFile()},
        {"survey record", [&] { return state.saveSurveySent("{}"); }, state.surveySentFile()},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        // Widened again in every round: without this the first writer's narrowing would hide a
        // later one that leaves the folder as it finds it.
        ASSERT_EQ(::chmod(QFile::encodeName(state.folder()).constData(), 0755), 0);
        EXPECT_TRUE(writer.write());
        EXPECT_EQ(modeOf(state.folder()), 0700u);
        EXPECT_EQ(modeOf(writer.file), 0600u);
    }

    state.clearCredential();
    state.clearCredential(); // a missing file is fine
    EXPECT_FALSE(state.readCredential().has_value());
    // Clearing the credential takes away that file alone. The switch written in the loop above is
    // still there, so the loop has to run before this check.
    EXPECT_EQ(state.readComplianceSwitch(), ComplianceSwitch{true});
}

TEST(StateFilesTest, AKillDuringAWriteLeavesTheOldOrTheNewFileWhole)
{
    olvane::test::TempDir dir;
    const StateFolder state(dir.path() + u"/state"_s);
    // Large enough that a write takes several system calls.
    const DeviceCredential first{u"dev-a"_s, u"olvdev_a"_s, kAdopted, QString(200000, u'a')};
    // Differs from the first in every value but the time, at the same length. A file mixed from
    // both would therefore decode to a credential that equals neither, which the comparison after
    // each kill would show.
    const DeviceCredential second{u"dev-b"_s, u"olvdev_b"_s, kAdopted, QString(200000, u'b')};
    // Puts a whole file in place before the first kill, so that even a child killed before it
    // replaced anything leaves one to read.
    ASSERT_TRUE(state.saveCredential(first).ok());
    // The pause before the kill grows from 2 ms in round 0 to 2000 + 1500 * 11 = 18500
    // microseconds in round 11, so that the kills land at different points of a write.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it can't run the rest of the test a second time;
        // only the kill ends it. It begins with the second credential, as i is 0, and then
        // alternates, so each save changes the content.
        if (child == 0) {
            for (int i = 0;; ++i) {
                (void)state.saveCredential(i % 2 ? first : second);
            }
        }
        ::usleep(2000 + 1500 * round);
        ::kill(child, SIGKILL);
        // The value isn't examined. The wait matters because it returns only once the child is
        // gone, so nothing writes the file while it is read below.
        int status = 0;
        ::waitpid(child, &status, 0);
        const QByteArray bytes = readAll(state.deviceCredentialFile());
        const auto read = decodeDeviceCredential(bytes);
        ASSERT_TRUE(read.has_value()) << "a torn file of " << bytes.size() << " bytes";
        EXPECT_TRUE(*read == first || *read == second);
        EXPECT_EQ(modeOf(state.deviceCredentialFile()), 0600u);
    }
}

TEST(AgentConfigTest, AcceptsOnlySafeBaseAddresses)
{
    const struct
    {
        const char* name;
        QString value;
        std::optional<QString> expected;
    } cases[] = {
        {"https", u"https://api.olvane.example/v1"_s, u"https://api.olvane.example/v1"_s},
        {"one slash dropped", u"https://api.olvane.example/"_s, u"https://api.olvane.example"_s},
        {"two slashes keep one", u"https://api.olvane.example//"_s,
         u"https://api.olvane.example/"_s},
        {"loopback http", u"http://127.0.0.1:8080"_s, u"http://127.0.0.1:8080"_s},
        {"localhost http", u"http://localhost:8080"_s, u"http://localhost:8080"_s},
        {"plain http elsewhere", u"http://api.olvane.example"_s, std::nullopt},
        {"file", u"file:///etc/passwd"_s, std::nullopt},
        {"blanks kept", u" https://api.olvane.example"_s, std::nullopt},
        {"user info", u"https://a:b@api.olvane.example"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"only a slash", u"/"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usableBaseURL(c.value), c.expected);
    }
}

TEST(AgentConfigTest, IgnoresSettingsOthersCouldHaveWritten)
{
    olvane::test::TempDir dir;
    const QString path = dir.file(u"agent.plist"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The XML declaration has to be the very first bytes of the document, so the literal starts
    // right after its parenthesis. The services are one string split at blanks and line breaks: of
    // the four listed here, the http address that isn't loopback and the file address are left
    // out, and the order of the others is kept.
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>APIBaseURL</key><string>https://api.olvane.example/</string>
<key>AdministratorsGroup</key><string>wheel</string>
<key>PublicIPServices</key><string>https://ip.example/
  http://198.51.100.1/ http://127.0.0.1:8080/ip  file:///etc/hostname</string>
</dict></plist>)");
    // Writes out what QFile still buffers. The reader opens the file by its path and could
    // otherwise find it empty.
    file.close();
    // Set explicitly, since the mode of a new file depends on the umask: with 002 it would be
    // 0664, and settings that the group may write are refused.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const AgentConfig config = readAgentConfig(path);
    EXPECT_EQ(config.apiBaseURL, std::optional<QString>(u"https://api.olvane.example"_s));
    EXPECT_EQ(config.administratorsGroup, u"wheel"_s);
    // Only https and loopback http services are asked.
    EXPECT_EQ(config.publicIPServices,
              std::optional<QList<QUrl>>(
                  {QUrl(u"https://ip.example/"_s), QUrl(u"http://127.0.0.1:8080/ip"_s)}));

    EXPECT_EQ(config.problem, std::nullopt);

    // Each refusal gives no settings, and says what it is.
    const QString link = dir.file(u"link.plist"_s);
    // Points at the file with good settings, so the refusal comes from the link itself and not
    // from what it leads to.
    ASSERT_TRUE(QFile::link(path, link));
    const QString plain = dir.file(u"plain.plist"_s);
    // Puts the bytes unescaped between the dict tags, so callers pass whole key and value
    // elements. Each call replaces the former content, and the file is closed on return, before it
    // is read.
    const auto writePlain = [&](const QByteArray& address) {
        QFile out(plain);
        return out.open(QIODevice::WriteOnly) &&
               out.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + address +
                         "</dict></plist>") > 0;
    };
    struct Case
    {
        const char* name;
        std::function<bool()> arrange;
        QString file;
        // A part of the message only: the full text also holds paths, which differ from run to
        // run.
        QString says;
    };
    // The order counts. The first case leaves the shared file at 0666, and the link case sets it
    // back to 0644 so that only the link can be the cause. A case without an arrange step needs
    // nothing prepared.
    const Case cases[] = {
        {"writable by others",
         [&] { return ::chmod(QFile::encodeName(path).constData(), 0666) == 0; }, path,
         u"other accounts may change it (mode 0666)"_s},
        {"a link", [&] { return ::chmod(QFile::encodeName(path).constData(), 0644) == 0; }, link,
         u"not a regular file"_s},
        {"missing", nullptr, dir.file(u"missing.plist"_s), u"there is no settings file at"_s},
        {"an address of another scheme",
         [&] { return writePlain("<key>APIBaseURL</key><string>http://api.example/</string>"); },
         plain, u"APIBaseURL \"http://api.example/\" in "_s},
        {"no address", [&] { return writePlain(""); }, plain, u"has no APIBaseURL"_s},
        // Cut at the NUL the address would be another; libplist's own copy of it aborts.
        {"an address holding a NUL",
         [&] {
             // Built as a QByteArray with the NUL added as a single character, because a plain C
             // string would end there and the file would hold a good address.
             return writePlain(QByteArray("<key>APIBaseURL</key><string>https://api.example.com") +
                               '\0' + "</string>");
         },
         plain, u"is refused: the value of APIBaseURL holds a NUL character"_s},
        {"another setting holding a NUL",
         [&] {
             // The address in this file is fine, yet it isn't given either: one refused value
             // refuses the whole file.
             return writePlain(
                 QByteArray("<key>APIBaseURL</key><string>https://api.example.com</string>"
                            "<key>AdministratorsGroup</key><string>sudo") +
                 '\0' + "x</string>");
         },
         plain, u"is refused: the value of AdministratorsGroup holds a NUL character"_s},
        {"a NUL written as a character reference",
         [&] {
             // XML allows no reference to character 0, so this fails in the parsing and gets
             // another message than a raw NUL does.
             return writePlain("<key>APIBaseURL</key><string>https://api.example.com&#0;</string>");
         },
         plain, u"is not a property list"_s},
        {"a value that is no text",
         [&] { return writePlain("<key>APIBaseURL</key><integer>443</integer>"); }, plain,
         u"is refused: the value of APIBaseURL is not a text"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) {
            ASSERT_TRUE(c.arrange());
        }
        const AgentConfig refused = readAgentConfig(c.file);
        EXPECT_EQ(refused.apiBaseURL, std::nullopt);
        ASSERT_TRUE(refused.problem.has_value());
        EXPECT_TRUE(refused.problem->contains(c.says)) << refused.problem->toStdString();
    }
}

TEST(AgentConfigTest, TheSettingsAreReadOncePerChangeOfTheFile)
{
    olvane::test::TempDir dir;
    const QString path = dir.file(u"agent.plist"_s);
    // The two addresses used below have the same length, so a rewrite leaves the file's size as it
    // was and a change can't be noticed from the size alone.
    const auto writeAddress = [&](const char* address) {
        QFile out(path);
        return out.open(QIODevice::WriteOnly) &&
               out.write(QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                    "<key>APIBaseURL</key><string>") +
                         address + "</string></dict></plist>") > 0 &&
               ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
    };
    ASSERT_TRUE(writeAddress("https://a.example"));
    int reads = 0;
    // Wraps the real reader to count its calls. The counter is captured by reference and declared
    // first, so it outlives the settings object.
    AgentSettings settings(path, [&](const QString& file) {
        ++reads;
        return readAgentConfig(file);
    });
    // The reads are a running total, not a count per step. A change of mode alone causes a new
    // read, and so does the removal; after that the absence is remembered too, so the total stays
    // at 4.
    const struct
    {
        const char* name;
        std::function<bool()> change;
        std::optional<QString> address;
        int reads;
    } steps[] = {
        {"first use", nullptr, u"https://a.example"_s, 1},
        {"unchanged", nullptr, u"https://a.example"_s, 1},
        {"rewritten at the same size", [&] { return writeAddress("https://b.example"); },
         u"https://b.example"_s, 2},
        {"made writable by the group",
         [&] { return ::chmod(QFile::encodeName(path).constData(), 0664) == 0; }, std::nullopt, 3},
        {"removed", [&] { return QFile::remove(path); }, std::nullopt, 4},
        {"still missing", nullptr, std::nullopt, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) {
            ASSERT_TRUE(step.change());
        }
        // Past the file system's time granularity, so that the read is trusted.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        // Three uses in a row with one expected total: if each use read the file, the first step
        // would count 3 instead of 1.
        for (int use = 0; use < 3; ++use) {
            EXPECT_EQ(settings.current().apiBaseURL, step.address);
        }
        EXPECT_EQ(reads, step.reads);
    }
}

TEST(StateFilesTest, ASaveThatFailsIsLoggedOnceUntilASaveOfTheFileSucceeds)
{
    olvane::test::TempDir dir;
    const QString folder = dir.file(u"state"_s);
    // Puts a regular file where the folder belongs, so that no folder can be made or used there.
    // Removing a folder that doesn't exist counts as success in Qt, so this also works before the
    // first save.
    const auto block = [&] {
        QFile file(folder);
        return QDir(folder).removeRecursively() && file.open(QIODevice::WriteOnly);
    };
    const auto unblock = [&] { return QFile::remove(folder); };
    const StateFolder state(folder);
    const ComplianceSwitch on{true};
    olvane::test::LogCapture logs;
    // Counts over the whole capture, not since the last step, so the expected numbers below never
    // go down.
    const auto lines = [&](const QString& what) {
        return logs.messages().filter(u"couldn't save "_s + what + u" to "_s).size();
    };
    // The second failure adds no line, and the save that works adds none either but ends the
    // silence: the failure after it is logged again, which brings the total from 1 to 2.
    const struct
    {
        const char* name;
        std::function<bool()> change;
        bool saved;
        qsizetype switchLines;
    } steps[] = {
        {"the folder's place is taken", block, false, 1},
        {"failing again", nullptr, false, 1},
        {"saved", unblock, true, 1},
        {"failing anew", block, false, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) {
            ASSERT_TRUE(step.change());
        }
        EXPECT_EQ(state.saveComplianceSwitch(on), step.saved);
        EXPECT_EQ(lines(u"the compliance switch"_s), step.switchLines);
    }
    // Each file is said on its own.
    EXPECT_FALSE(state.saveLevelAvailability(LevelAvailability{true}));
    // The folder's place is still taken from the last step. The switch's failure is already
    // logged, and still this file gets its own line.
    EXPECT_EQ(lines(u"Level's availability"_s), 1);
}

TEST(StateFilesTest, TheSwitchIsReadOnlyFromABooleanInA200Reply)
{
    // Only status 200 counts: 201 and 204 give no value even with a good body. Within a 200,
    // anything but a JSON boolean, such as 1 or the text true, gives no value instead of being
    // converted.
    const struct
    {
        int status;
        QByteArray body;
        std::optional<bool> expected;
    } cases[] = {
        {200, R"({"compliance_active":true})", true},
        {200, R"({"compliance_active":false,"x":1})", false},
        {200, R"({"compliance_active":1})", std::nullopt},
        {200, R"({"compliance_active":"true"})", std::nullopt},
        {200, R"({"compliance_active":null})", std::nullopt},
        {200, "{}", std::nullopt},
        {200, "[]", std::nullopt},
        {200, "", std::nullopt},
        {200, "nope", std::nullopt},
        {201, R"({"compliance_active":true})", std::nullopt},
        {204, R"({"compliance_active":true})", std::nullopt},
        {500, R"({"compliance_active":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString() + " " + std::to_string(c.status));
        EXPECT_EQ(ComplianceSwitch::fromReply(c.status, c.body).active, c.expected);
    }
    EXPECT_EQ(decodeComplianceSwitch(R"({"active":false,"other":1})"), ComplianceSwitch{false});
    // No value and false are both off. Code that must tell an unknown switch from one turned off
    // has to look at active itself.
    EXPECT_FALSE(ComplianceSwitch{}.isOn());
    EXPECT_FALSE(ComplianceSwitch{false}.isOn());
    EXPECT_TRUE(ComplianceSwitch{true}.isOn());
}

} // namespace
} // namespace olvane::agent
