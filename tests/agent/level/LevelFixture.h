// LevelFixture: a temporary root with its own package database, a vendor key made with gpg, the
// vendor's package built with dpkg-deb and served over https on loopback, and a LevelManager
// working on that root (dpkg --root), so that nothing of this computer's own is touched.
#pragma once

#include "agent/level/LevelManager.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace olvane::agent::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

struct CommandResult
{
    int status = -1;
    QByteArray output;
};

inline CommandResult runCommand(const QString& program, const QStringList& arguments,
                                const QStringList& environment = {})
{
    QProcess process;
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& item : environment) {
            env.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
        }
        process.setProcessEnvironment(env);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

inline bool writeBytes(const QString& path, const QByteArray& bytes, int mode = 0644)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// What goes into a test vendor package.
struct VendorPackage
{
    QString name = u"level"_s;
    QString maintainer = u"Level Vendor <packages@level.test>"_s;
    QString version = u"2.4.1-1"_s;
    QString architecture;
    /// The mode of /opt/level/bin inside the package.
    int binMode = 0755;
    /// Its Depends field; none when empty.
    QString depends;
    /// Maintainer scripts (shell, run chrooted in the root); none when empty.
    QByteArray preinst;
    QByteArray postinst;
};

/// Lets a maintainer script that waits for /go in the root go on: when the test says so, or by
/// itself after a time limit, so that a test whose thread is held up meanwhile still ends.
class ScriptGate
{
public:
    ScriptGate(QString root, std::chrono::seconds limit)
        : m_go(root + u"/go"_s)
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> guard(m_mutex);
            if (!m_cv.wait_for(guard, limit, [this] { return m_opened; })) {
                writeBytes(m_go, {});
            }
        });
    }
    ~ScriptGate()
    {
        open();
        m_thread.join();
    }

    void open()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_opened) {
            writeBytes(m_go, {});
            m_opened = true;
        }
        m_cv.notify_all();
    }
    /// Whether the script may go on (also after the time limit).
    bool isOpen() const { return QFile::exists(m_go); }

private:
    QString m_go;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_opened = false;
    std::thread m_thread;
};

/// Holds dpkg's lock-frontend below a root from a process of its own, with the fcntl lock that
/// dpkg and apt take, until it is released or destroyed.
class DpkgLockHolder
{
public:
    explicit DpkgLockHolder(const QString& root)
    {
        const QByteArray path = QFile::encodeName(root + u"/var/lib/dpkg/lock-frontend"_s);
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0640);
            struct flock lock
            {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char done = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)::write(ready[1], &done, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char done = 'n';
        m_held = m_pid > 0 && ::read(ready[0], &done, 1) == 1 && done == 'y';
        ::close(ready[0]);
    }
    ~DpkgLockHolder() { release(); }

    bool held() const { return m_held; }
    void release()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

class LevelFixture : public ::testing::Test
{
protected:
    static inline olvane::test::TempDir* s_keys = nullptr;

    static QString gnupgHome() { return s_keys->path() + u"/gnupg"_s; }
    static QStringList gpgEnvironment() { return {u"GNUPGHOME="_s + gnupgHome()}; }

    static void SetUpTestSuite()
    {
        s_keys = new olvane::test::TempDir;
        QDir().mkpath(gnupgHome());
        ::chmod(QFile::encodeName(gnupgHome()).constData(), 0700);
        for (const QString& who :
             {u"Level Vendor <keys@level.test>"_s, u"Someone Else <keys@elsewhere.test>"_s}) {
            runCommand(u"/usr/bin/gpg"_s,
                       {u"--batch"_s, u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, u""_s,
                        u"--quick-gen-key"_s, who, u"ed25519"_s, u"sign"_s, u"never"_s},
                       gpgEnvironment());
        }
        writeBytes(s_keys->file(u"vendor.gpg"_s),
                   runCommand(u"/usr/bin/gpg"_s,
                              {u"--batch"_s, u"--export"_s, u"keys@level.test"_s}, gpgEnvironment())
                       .output);
    }

    static void TearDownTestSuite()
    {
        runCommand(u"/usr/bin/gpgconf"_s, {u"--kill"_s, u"gpg-agent"_s}, gpgEnvironment());
        delete s_keys;
        s_keys = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "Level's checks want root-owned files";
        server.routes().Get(R"(/stable/(.*))", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
            const std::lock_guard<std::mutex> guard(lock);
            ++requests;
            const auto found = served.find(request.path);
            if (found == served.end()) {
                response.status = 404;
                return;
            }
            if (!redirectTo.empty()) {
                response.set_redirect(redirectTo, 302);
                return;
            }
            if (hugeBody > 0) {
                response.set_content(std::string(size_t(hugeBody), 'x'),
                                     "application/octet-stream");
                return;
            }
            response.set_content(found->second.toStdString(), "application/octet-stream");
        });
        ASSERT_TRUE(server.start());
        freshRoot();
    }

    /// A new root, settings and vendor-tool record, for the next case of a table.
    void freshRoot()
    {
        stopDaemons();
        QFile::remove(recordFile());
        QDir(root()).removeRecursively();
        logs.sink().clear();
        {
            const std::lock_guard<std::mutex> guard(lock);
            served.clear();
            hugeBody = 0;
            redirectTo.clear();
        }
        settings = LevelSettings();
        for (const QString& folder : {u"/var/lib/dpkg/info"_s, u"/var/lib/dpkg/updates"_s,
                                      u"/var/lib/olvane"_s, u"/etc/olvane"_s}) {
            ASSERT_TRUE(QDir().mkpath(root() + folder));
        }
        ::chmod(QFile::encodeName(root() + u"/var/lib/olvane"_s).constData(), 0700);
        ASSERT_TRUE(writeBytes(root() + u"/var/lib/dpkg/status"_s, {}));
        ASSERT_TRUE(writeBytes(keyring(), readBytes(s_keys->file(u"vendor.gpg"_s))));
        architecture = QString::fromUtf8(
            runCommand(u"/usr/bin/dpkg"_s, {u"--print-architecture"_s}).output.trimmed());
        // No systemd runs here: a stand-in systemctl answers from a file the tests write.
        ASSERT_TRUE(writeBytes(systemctl(),
                               u"#!/bin/sh\nstate=$(cat '%1' 2>/dev/null || echo inactive)\n"
                               u"echo \"$state\"\n[ \"$state\" = active ]\n"_s.arg(unitState())
                                   .toUtf8(),
                               0755));
        setUnit(false);
        qputenv("LEVEL_TEST_RECORD", QFile::encodeName(recordFile()));
        qputenv("LEVEL_TEST_UNIT_STATE", QFile::encodeName(unitState()));
        qunsetenv("LEVEL_TEST_BEHAVIOUR");
        settings.downloadSite = QUrl(u"https://127.0.0.1:%1"_s.arg(server.port()));
        settings.keyring = keyring();
        settings.maintainer = VendorPackage().maintainer;
    }

    void TearDown() override
    {
        stopDaemons();
        qunsetenv("LEVEL_TEST_RECORD");
        qunsetenv("LEVEL_TEST_UNIT_STATE");
        qunsetenv("LEVEL_TEST_BEHAVIOUR");
    }

    QString root() const { return dir.path() + u"/root"_s; }
    QString keyring() const { return root() + u"/etc/olvane/level-vendor.gpg"_s; }
    QString systemctl() const { return dir.path() + u"/systemctl"_s; }
    QString unitState() const { return dir.path() + u"/unit-state"_s; }
    QString recordFile() const { return dir.path() + u"/record"_s; }
    QString workFolder() const { return root() + u"/var/lib/olvane"_s; }
    QString packagePath() const { return u"/stable/level-linux-"_s + architecture + u".deb"_s; }

    void setUnit(bool active) { writeBytes(unitState(), active ? "active\n" : "inactive\n"); }

    /// Every line the vendor tool recorded.
    QStringList record() const
    {
        return QString::fromUtf8(readBytes(recordFile())).split(u'\n', Qt::SkipEmptyParts);
    }

    /// The daemons the vendor tool started, by the record and by what earlier records held.
    QList<int> daemons() const
    {
        QList<int> pids = m_earlierDaemons;
        for (const QString& line : record()) {
            if (line.startsWith(u"daemon "_s)) {
                pids.append(line.mid(7).toInt());
            }
        }
        return pids;
    }

    void stopDaemons()
    {
        for (const int pid : daemons()) {
            if (pid > 1) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    /// Starts the record anew; the daemons it named are still ended with the test.
    void clearRecord()
    {
        m_earlierDaemons = daemons();
        QFile::remove(recordFile());
    }

    /// The vendor package: the stand-in tool as Level's executable, its link and its unit.
    QByteArray buildPackage(VendorPackage wanted = {})
    {
        if (wanted.architecture.isEmpty()) {
            wanted.architecture = architecture;
        }
        const QString tree = dir.path() + u"/package-%1"_s.arg(++m_packages);
        QDir().mkpath(tree + u"/DEBIAN"_s);
        writeBytes(
            tree + u"/DEBIAN/control"_s,
            (u"Package: %1\nVersion: %2\nArchitecture: %3\nMaintainer: %4\n"
             u"Description: remote monitoring\n"_s.arg(wanted.name, wanted.version,
                                                       wanted.architecture, wanted.maintainer) +
             (wanted.depends.isEmpty() ? QString() : u"Depends: "_s + wanted.depends + u'\n'))
                .toUtf8());
        for (const auto& [script, text] :
             {std::pair{u"preinst"_s, wanted.preinst}, std::pair{u"postinst"_s, wanted.postinst}}) {
            if (!text.isEmpty()) {
                writeBytes(tree + u"/DEBIAN/"_s + script, "#!/bin/sh\n" + text + '\n', 0755);
            }
        }
        const QString bin = tree + u"/opt/level/bin"_s;
        QDir().mkpath(bin);
        QFile::copy(QStringLiteral(OLVANE_TEST_VENDOR_TOOL), bin + u"/level"_s);
        ::chmod(QFile::encodeName(bin + u"/level"_s).constData(), 0755);
        ::chmod(QFile::encodeName(bin).constData(), mode_t(wanted.binMode));
        QDir().mkpath(tree + u"/usr/bin"_s);
        QFile::link(u"/opt/level/bin/level"_s, tree + u"/usr/bin/level"_s);
        writeBytes(tree + u"/lib/systemd/system/level.service"_s,
                   "[Service]\nExecStart=/opt/level/bin/level daemon\n");
        const QString deb = tree + u".deb"_s;
        const CommandResult built =
            runCommand(u"/usr/bin/dpkg-deb"_s, {u"--root-owner-group"_s, u"--build"_s, tree, deb});
        EXPECT_EQ(built.status, 0) << built.output.toStdString();
        return readBytes(deb);
    }

    /// Level's package as dpkg leaves an install whose set-up was cut short (half-configured),
    /// with a set-up script that, when run again, creates /configuring and waits for /go.
    /// The root needs a shell.
    void leaveHalfConfigured()
    {
        VendorPackage held;
        held.postinst = "[ -e /cut-short ] && exit 1\n[ -e /hold ] || exit 0\n: > /configuring\n"
                        "while [ ! -e /go ]; do sleep 0.05; done\nexit 0";
        const QString file = dir.path() + u"/held.deb"_s;
        ASSERT_TRUE(writeBytes(file, buildPackage(held)));
        ASSERT_TRUE(writeBytes(root() + u"/cut-short"_s, {}));
        ASSERT_NE(runCommand(u"/usr/bin/dpkg"_s, {u"--root="_s + root(), u"-i"_s, file}).status, 0);
        QFile::remove(root() + u"/cut-short"_s);
        ASSERT_TRUE(writeBytes(root() + u"/hold"_s, {}));
    }

    /// A detached signature by the vendor's key, or by someone else's.
    QByteArray sign(const QByteArray& bytes, bool byVendor = true)
    {
        const QString in = dir.path() + u"/to-sign"_s;
        const QString out = in + u".sig"_s;
        QFile::remove(out);
        writeBytes(in, bytes);
        runCommand(u"/usr/bin/gpg"_s,
                   {u"--batch"_s, u"--yes"_s, u"--local-user"_s,
                    byVendor ? u"keys@level.test"_s : u"keys@elsewhere.test"_s, u"--detach-sign"_s,
                    u"-o"_s, out, in},
                   gpgEnvironment());
        return readBytes(out);
    }

    void serve(const QByteArray& package, const QByteArray& signature)
    {
        const std::lock_guard<std::mutex> guard(lock);
        served[packagePath().toStdString()] = package;
        served[(packagePath() + u".sig"_s).toStdString()] = signature;
    }

    void serveSigned(VendorPackage wanted = {})
    {
        const QByteArray package = buildPackage(std::move(wanted));
        serve(package, sign(package));
    }

    LevelContext context() const
    {
        LevelContext context;
        context.root = root();
        context.workFolder = workFolder();
        context.settings = settings;
        context.tools = LevelTools::thisMachine(root());
        context.tools.systemctl = systemctl();
        context.packages = PackageSystem::thisMachine(root(), workFolder());
        context.tls = server.tls();
        context.runner.killGrace = 200ms;
        context.runner.drainAfterExit = 200ms;
        context.maxPackageBytes = 4 * 1024 * 1024;
        context.stepSeconds = 3;
        context.packages.runner = context.runner;
        return context;
    }

    /// A manager, once it has settled what an earlier run left unless `settled` is false.
    std::unique_ptr<LevelManager> makeManager(AgentReporter* reporter = nullptr,
                                              bool settled = true)
    {
        LevelManager::Setup setup;
        setup.context = context();
        setup.settings = [this] { return settings; };
        setup.clock = &clock;
        setup.reporter = reporter;
        auto manager = std::make_unique<LevelManager>(std::move(setup));
        if (settled) {
            EXPECT_TRUE(olvane::test::finish(manager->startRepairDone(), 60s).has_value())
                << "the repair at start never ended";
        }
        return manager;
    }

    /// Runs an operation to its end: real time while tools and downloads run, virtual time
    /// while it waits for Level to run.
    std::optional<QString> drive(QCoro::Task<std::optional<QString>> task,
                                 std::chrono::milliseconds limit = 60s)
    {
        return drive(olvane::test::start(std::move(task)), limit);
    }

    std::optional<QString> drive(olvane::test::Running<std::optional<QString>> running,
                                 std::chrono::milliseconds limit = 60s)
    {
        while (!running.done()) {
            if (!olvane::test::runEventsUntil(
                    [&] { return running.done() || clock.sleeperCount() > 0; }, limit)) {
                ADD_FAILURE() << "the operation never ended";
                return u"(never ended)"_s;
            }
            if (!running.done()) {
                clock.advance(*clock.timeUntilNextWake());
            }
        }
        olvane::test::settleEvents(100ms);
        return **running.result;
    }

    /// The error line that carries a failure's detail, or an empty text.
    QString failureLine() const
    {
        for (const LogRecord& record : logs.records()) {
            if (record.level == LogPriority::error && record.message.contains(u" Detail: "_s)) {
                return record.message;
            }
        }
        return {};
    }

    bool workFolderEmpty() const { return workFolderEntries().isEmpty(); }

    QStringList workFolderEntries() const
    {
        return QDir(workFolder())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }

    olvane::test::TempDir dir;
    olvane::test::FakeClock clock;
    olvane::test::LoopbackHttps server;
    olvane::test::LogCapture logs;
    std::mutex lock;
    std::map<std::string, QByteArray> served;
    qint64 hugeBody = 0;
    /// Downloads asked for, served or not.
    int requests = 0;
    /// Where the download site sends every download instead.
    std::string redirectTo;
    LevelSettings settings;
    QString architecture;

private:
    int m_packages = 0;
    QList<int> m_earlierDaemons;
};

} // namespace olvane::agent::test
