// Tests of the browser rows read from dpkg's status file under a temporary root.
#include "app/monitoring/BrowserVersions.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

constexpr char kFirefox[] = "Package: firefox-esr\n"
                            "Status: install ok installed\n"
                            "Version: 115.6.0esr-1~deb12u1\n"
                            "Description: Mozilla Firefox\n"
                            " web browser\n\n"
                            "Package: chromium\n"
                            "Status: deinstall ok config-files\n"
                            "Version: 120.0-1\n";

QStringList details(const QList<ComplianceCheck>& rows)
{
    QStringList texts;
    for (const ComplianceCheck& row : rows) {
        texts << row.title + u": "_s + row.detail;
    }
    return texts;
}

// A status file of megabytes must not hold up the caller's thread. The file here is a pipe that
// gives its text only once the caller has its thread back; read on the caller's thread, the read
// waits for a safety writer that gives nothing after a few seconds.
TEST(BrowserVersionsTest, TheStatusFileIsReadOffTheCallersThread)
{
    test::TempDir root;
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/var/lib/dpkg"_s));
    const QByteArray fifo = (root.path() + u"/var/lib/dpkg/status"_s).toLocal8Bit();
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);

    std::mutex lock;
    std::condition_variable changed;
    bool handedBack = false;
    std::thread safety([&] {
        std::unique_lock held(lock);
        if (!changed.wait_for(held, std::chrono::seconds(3), [&] { return handedBack; })) {
            // Lets a reader blocked on the caller's thread go with an empty file.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    });

    BrowserSearch search;
    search.root = root.path();
    search.desktop = DesktopEntrySearch{};
    auto running = test::start(browserVersionRows(search));
    {
        std::lock_guard held(lock);
        handedBack = true;
    }
    changed.notify_all();
    safety.join();

    // Opening for writing succeeds once the reader has the pipe open (on the pool's thread).
    int fd = -1;
    test::runEventsUntil(
        [&] { return (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK)) >= 0; },
        std::chrono::seconds(5));
    ASSERT_GE(fd, 0) << "the status file was read on the caller's thread";
    ASSERT_EQ(::write(fd, kFirefox, sizeof kFirefox - 1), qint64(sizeof kFirefox - 1));
    ::close(fd);
    const auto rows = test::finish(running);
    ASSERT_TRUE(rows);
    EXPECT_EQ(details(*rows),
              QStringList{u"Mozilla Firefox Version: Installed version: 115.6.0esr"_s});
}

} // namespace
} // namespace olvane
