// The production diagnostics over every routable module, reading this computer for real; the
// outside addresses point at loopback, so nothing leaves the machine.
#include "app/diagnostics/engine/AppDefaults.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "base/defaults/Defaults.h"
#include "os/linux/JournalLogStore.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackOutside.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

double bootSeconds()
{
    // CLOCK_BOOTTIME also counts time spent suspended, unlike CLOCK_MONOTONIC, so the figure is
    // the time since boot rather than the time awake.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double uptimeDays(double seconds)
{
    // Rounds to a tenth of a day: 130000 seconds are 1.5046 days, which becomes 15.046, then 15,
    // then 1.5. The test compares with ==, so this must round the same way as the uptime check.
    return std::round(seconds / 86400.0 * 10.0) / 10.0;
}

/// Free space of the root file system in GB, as the storage check reports it.
double freeGigabytes()
{
    struct statvfs volume = {};
    if (statvfs("/", &volume) != 0) {
        // A negative figure marks a failed reading; the test asserts that both readings are at
        // least 0 before using them as bounds.
        return -1;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, and the
    // division gives decimal gigabytes. For example, 25,000,000 blocks of 4096 bytes are 102.4 GB.
    return double(volume.f_bavail) * double(volume.f_frsize) / 1e9;
}

/// What identifies this machine and its user, as the redaction rules know it.
QStringList personalTexts()
{
    QStringList texts;
    char hostname[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
    // cut off. Just the first label is kept, and labels of one or two characters are dropped
    // because they could occur in the report by chance.
    gethostname(hostname, sizeof hostname - 1);
    const QString label = QString::fromLocal8Bit(hostname).section(u'.', 0, 0);
    if (label.size() > 2 && label != u"localhost"_s) {
        texts.append(label);
    }
    texts.append(QDir::homePath());
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) == 0) {
        for (ifaddrs* each = addresses; each; each = each->ifa_next) {
            // getifaddrs can return entries without an address, so the pointer is tested before
            // the family is read. Loopback addresses do not identify the machine.
            if (!each->ifa_addr || (each->ifa_flags & IFF_LOOPBACK)) {
                continue;
            }
            char text[INET6_ADDRSTRLEN] = {};
            const int family = each->ifa_addr->sa_family;
            // For families other than IPv4 this picks the IPv6 layout without reading through it.
            // The family test below has to come before inet_ntop uses the pointer.
            const void* raw =
                family == AF_INET
                    ? static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(each->ifa_addr)->sin6_addr);
            if ((family == AF_INET || family == AF_INET6) &&
                inet_ntop(family, raw, text, sizeof text)) {
                texts.append(QString::fromLatin1(text));
            }
        }
        freeifaddrs(addresses);
    }
    for (const QString& name : QDir(u"/sys/class/net"_s).entryList(QDir::Dirs | QDir::NoDotDot)) {
        QFile file(u"/sys/class/net/"_s + name + u"/address"_s);
        if (file.open(QIODevice::ReadOnly)) {
            const QString mac = QString::fromLatin1(file.readAll()).trimmed();
            // Six pairs of hex digits and five colons make 17 characters, so hardware addresses of
            // other lengths are passed over. The all-zero address is what loopback reports.
            if (mac.size() == 17 && mac != u"00:00:00:00:00:00"_s) {
                texts.append(mac);
            }
        }
    }
    QFile serial(u"/sys/class/dmi/id/product_serial"_s);
    // Where the account may not read this file, the list goes without a serial number and the test
    // does not fail.
    if (serial.open(QIODevice::ReadOnly)) {
        const QString value = QString::fromUtf8(serial.readAll()).trimmed();
        if (value.size() > 2) {
            texts.append(value);
        }
    }
    texts.removeDuplicates();
    return texts;
}

/// The default route's interface in /proc/net/route; empty without one.
QString defaultRouteInterface()
{
    QFile routes(u"/proc/net/route"_s);
    if (!routes.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : routes.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The kernel's table has a header row, whose second field is a word and so cannot equal
        // the zero destination. Among several default routes the first one listed wins.
        if (fields.size() > 2 && fields[1] == "00000000") {
            return QString::fromLatin1(fields[0]);
        }
    }
    return {};
}

TEST(ProductionRunTest, EveryRoutableModuleReadsThisComputerWithinItsDeadlines)
{
    // The shared defaults are process-wide, so an in-memory store takes their place before the
    // runner is built and is removed again at the end of the test.
    AppDefaults::setShared(Defaults::inMemory());
    test::LoopbackOutside outside;
    ASSERT_TRUE(outside.isReady());

    const auto runner = InvestigationRunner::production(outside.settings());
    const DiagnosticsEngine engine(runner, runner->registry());
    Investigation investigation;
    investigation.id = QUuid::createUuid();
    investigation.issue = u"Everything is slow today"_s;
    for (const ModuleID id : engine.routableModules()) {
        investigation.requestedCapabilities.insert(toString(id));
    }
    ASSERT_EQ(investigation.requestedCapabilities.size(), 10);

    // Uptime and free space are read just before and just after the run, because both move while
    // it is going on. The checks' own figures are then held against the two readings.
    const double bootBefore = bootSeconds();
    const double freeBefore = freeGigabytes();
    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = test::finish(runner->snapshot(investigation), 60s);
    const auto took = elapsed.elapsed();
    const double bootAfter = bootSeconds();
    const double freeAfter = freeGigabytes();
    ASSERT_TRUE(outcome && outcome->ok());
    const InvestigationReport& report = outcome->value();

    // Within deadlines: no check ran into its limit and no observer into the snapshot bound.
    Duration longestCheck{};
    // The allowed time is the single longest check timeout plus the snapshot timeout, not the sum
    // over all checks. Checks that used up their limits one after another would exceed it.
    for (const auto& module : runner->registry().routable()) {
        for (const auto& check : module->checks()) {
            longestCheck = std::max(longestCheck, Duration{check.timeout});
        }
    }
    EXPECT_LT(took, std::chrono::duration_cast<std::chrono::milliseconds>(longestCheck +
                                                                          runner->snapshotTimeout())
                        .count());
    EXPECT_EQ(report.modules.size(), 10);
    for (const auto& result : report.checks) {
        EXPECT_FALSE(result.timedOut) << result.checkId.toStdString();
    }

    const auto check = [&report](const QString& id) -> std::optional<CheckResult> {
        for (const auto& result : report.checks) {
            if (result.checkId == id) {
                return result;
            }
        }
        return std::nullopt;
    };

    // Live figures equal the system's own.
    const auto uptime = check(u"system.uptime"_s);
    ASSERT_TRUE(uptime);
    const auto uptimeValue = evidenceAt(uptime->evidence, u"uptime_days"_s);
    ASSERT_TRUE(uptimeValue);
    const auto days = uptimeValue->doubleValue();
    ASSERT_TRUE(days);
    // The rounded figure may step up during the run, for instance from 1.5 to 1.6, so either
    // reading is accepted. One step takes 8640 seconds and the wait is limited to 60, so no third
    // value can lie between them.
    EXPECT_TRUE(*days == uptimeDays(bootBefore) || *days == uptimeDays(bootAfter)) << *days;

    const auto storage = check(u"storage.free_space"_s);
    ASSERT_TRUE(storage);
    ASSERT_GE(freeBefore, 0);
    ASSERT_GE(freeAfter, 0);
    const auto freeValue = evidenceAt(storage->evidence, u"free_gb"_s);
    ASSERT_TRUE(freeValue);
    const auto reported = freeValue->doubleValue();
    ASSERT_TRUE(reported);
    // Other programs write to the same disk meanwhile (parallel tests write packages of
    // hundreds of megabytes), so the check's reading lies between the two taken around it.
    EXPECT_GE(*reported, std::min(freeBefore, freeAfter) - 0.5) << freeBefore << " " << freeAfter;
    EXPECT_LE(*reported, std::max(freeBefore, freeAfter) + 0.5) << freeBefore << " " << freeAfter;

    const QString routeInterface = defaultRouteInterface();
    const auto interface = check(u"net.interface"_s);
    ASSERT_TRUE(interface);
    // A machine without a default route is allowed, and then nothing is claimed about the
    // interface check beyond its presence.
    if (!routeInterface.isEmpty()) {
        EXPECT_EQ(interface->status, CheckStatus::pass);
        EXPECT_EQ(evidenceString(interface->evidence, u"interface"_s), routeInterface);
    }
    // The loopback stand-ins of the outside world answered.
    const auto internet = check(u"net.internet"_s);
    ASSERT_TRUE(internet);
    EXPECT_EQ(internet->status, CheckStatus::pass);

    // Crashes and updates come from this computer's own records: with no record of crashes that
    // can be read there is no "no crashes"; apt always gives an answer.
    const auto crashes = check(u"process.crash_reports"_s);
    ASSERT_TRUE(crashes);
    // An unknown status is demanded only if neither the journal nor the crash directory can be
    // used. With either one present, the outcome depends on the machine and is left open.
    if (!JournalLogStore().readable() && !QFileInfo(u"/var/crash"_s).isDir()) {
        EXPECT_EQ(crashes->status, CheckStatus::unknown);
        EXPECT_TRUE(crashes->evidence.isEmpty());
    }
    const auto updates = check(u"system.updates"_s);
    ASSERT_TRUE(updates);
    if (QFileInfo::exists(u"/usr/bin/apt"_s)) {
        EXPECT_NE(updates->status, CheckStatus::unknown);
        EXPECT_TRUE(evidenceAt(updates->evidence, u"pending"_s));
    }

    bool networkSnapshot = false;
    for (const auto& event : report.events) {
        if (event.category == u"network_snapshot"_s) {
            networkSnapshot = true;
            // A missing key yields a default value here, and the null check on the integer pointer
            // then stops the test before it is dereferenced.
            const MetadataValue interfaces = event.metadata.value(u"interface_count"_s);
            const auto* count = interfaces.intValue();
            ASSERT_NE(count, nullptr);
            EXPECT_GT(*count, 0) << "no interface found";
        }
    }
    EXPECT_TRUE(networkSnapshot);

    // Nothing personal is left in the findings document, nor anywhere in the report.
    DiagnosticsResult result;
    result.findings = report.findings;
    result.modules = report.modules;
    result.redactions = report.redactions;
    result.finishedAt = report.endedAt;
    const QString document = result.compactJSON(16000, runner->catalogue());
    const auto whole = report.jsonString(false);
    ASSERT_TRUE(whole.ok());
    // The texts are gathered independently of the redactor, straight from the system, so a value
    // the redactor failed to learn about still shows up as a failure. Two outputs are searched:
    // the compact findings document and the complete report.
    const QStringList personal = personalTexts();
    for (const QString& text : personal) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(document.contains(text)) << document.toStdString();
        EXPECT_FALSE(whole.value().contains(text));
    }
    AppDefaults::setShared(nullptr);
}

} // namespace
} // namespace olvane
