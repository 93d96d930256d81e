// The agent's checks for Level's daemon and for the app, run with the capability bounding set
// that the shipped unit gives the agent: the kernel shows where a process runs from only to a
// reader that may trace it, and the unit grants no tracing.
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const QString kSetpriv = u"/usr/bin/setpriv"_s;

/// The unit file's CapabilityBoundingSet in setpriv's form ("-all,+chown,...").
QString unitBoundingSet()
{
    QFile unit(QStringLiteral(OLVANE_AGENT_UNIT));
    if (!unit.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString prefix = u"CapabilityBoundingSet="_s;
    for (const QString& line : QString::fromUtf8(unit.readAll()).split(u'\n')) {
        if (line.startsWith(prefix)) {
            QString set = u"-all"_s;
            for (const QString& name : line.mid(prefix.size()).split(u' ', Qt::SkipEmptyParts)) {
                set += u",+"_s + name.toLower().remove(u"cap_"_s);
            }
            return set;
        }
    }
    return {};
}

enum class Owner { root, person };
enum class Check { level, app };

struct Case
{
    const char* what;
    Check check;
    /// The program below the test's root that is started, and as whom.
    QString program;
    Owner owner;
    /// The service manager names the started process as Level's unit's main process.
    bool unitMain;
    bool runs;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.what;
}

class UnitCapabilitiesTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "the checks run as root under a narrower bounding set";
        // A person's process must reach its program inside the test's folder.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        boundingSet = unitBoundingSet();
        ASSERT_TRUE(boundingSet.contains(u"+setuid"_s)) << boundingSet.toStdString();
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString root() const { return dir.path() + u"/root"_s; }
    QString bundle() const { return root() + u"/opt/olvane/Olvane.app"_s; }

    void install(const QString& path)
    {
        ASSERT_TRUE(QDir().mkpath(path.section(u'/', 0, -2)));
        ASSERT_TRUE(QFile::copy(u"/usr/bin/sleep"_s, path));
    }

    void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644)
    {
        ASSERT_TRUE(QDir().mkpath(path.section(u'/', 0, -2)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    }

    /// Started with every capability when root's, as a service of its own would run.
    void start(const QString& program, Owner owner)
    {
        if (owner == Owner::root) {
            process.start(program, {u"infinity"_s});
        } else {
            process.start(kSetpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                     u"--"_s, program, u"infinity"_s});
        }
        ASSERT_TRUE(process.waitForStarted());
        const QString comm = u"/proc/%1/comm"_s.arg(process.processId());
        const QByteArray name = QFile::encodeName(program.section(u'/', -1)).left(15);
        ASSERT_TRUE(olvane::test::runEventsUntil(
            [&] {
                QFile file(comm);
                return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == name;
            },
            5s));
    }

    /// The check's answer from a process with the unit's bounding set.
    std::string answer(Check check)
    {
        QStringList arguments{u"--bounding-set="_s + boundingSet, u"--"_s,
                              QStringLiteral(OLVANE_PROCESS_CHECKS)};
        arguments += check == Check::level
                         ? QStringList{u"level"_s, root(), dir.path() + u"/systemctl"_s}
                         : QStringList{u"app"_s, bundle()};
        QProcess checker;
        checker.start(kSetpriv, arguments);
        EXPECT_TRUE(checker.waitForFinished(30000));
        EXPECT_EQ(checker.exitCode(), 0) << checker.readAllStandardError().toStdString();
        return checker.readAllStandardOutput().trimmed().toStdString();
    }

    olvane::test::TempDir dir;
    QString boundingSet;
    QProcess process;
};

TEST_P(UnitCapabilitiesTest, TheCheckSeesWhatRunsUnderTheUnitsBoundingSet)
{
    const Case& c = GetParam();
    install(root() + c.program);
    writeFile(root() + u"/lib/systemd/system/level.service"_s,
              "[Service]\nExecStart=/opt/level/bin/level daemon\n");
    start(root() + c.program, c.owner);
    // No service manager runs here: a stand-in answers for Level's active unit.
    writeFile(dir.path() + u"/systemctl"_s,
              u"#!/bin/sh\ncase \"$1\" in show) echo %1;; *) echo active;; esac\n"_s
                  .arg(c.unitMain ? process.processId() : 0)
                  .toUtf8(),
              0755);
    EXPECT_EQ(answer(c.check), c.runs ? "runs" : "does not run") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitCapabilitiesTest,
    ::testing::Values(Case{"Level's daemon, root's with every capability", Check::level,
                           u"/opt/level/bin/level"_s, Owner::root, true, true},
                      Case{"Level's executable run by a person whom the service manager names",
                           Check::level, u"/opt/level/bin/level"_s, Owner::person, true, false},
                      Case{"Level's executable run by root outside Level's unit", Check::level,
                           u"/opt/level/bin/level"_s, Owner::root, false, false},
                      Case{"the person's app", Check::app,
                           u"/opt/olvane/Olvane.app/Contents/MacOS/Olvane"_s, Owner::person, false,
                           true},
                      Case{"a copy of the app elsewhere", Check::app,
                           u"/opt/other/Olvane.app/Contents/MacOS/Olvane"_s, Owner::person, false,
                           false}));

} // namespace
