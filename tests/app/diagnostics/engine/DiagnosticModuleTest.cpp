// Tests of the standard modules, their observer factories and the module registry.
#include "app/diagnostics/engine/DiagnosticModule.h"

#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/checks/NetworkChecks.h"
#include "app/diagnostics/rules/NetworkRules.h"
#include "os/SystemWords.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDeviceFacts.h"
#include "tests/support/FakeNetworkProbe.h"
#include "tests/support/FakeObserver.h"
#include "tests/support/FakeSystemProbe.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <string>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Modules = QList<std::shared_ptr<const DiagnosticModule>>;

/// Every capability present, each a fake that answers at once.
DiagnosticCapabilities fakeCapabilities()
{
    // Each call builds new instances, so a test that compares addresses has to keep one set and
    // use it throughout, as m_full does.
    DiagnosticCapabilities capabilities;
    capabilities.audio = std::make_shared<test::FakeAudioCapabilities>();
    capabilities.bluetooth = std::make_shared<test::FakeBluetoothCapabilities>();
    capabilities.process = std::make_shared<test::FakeProcessCapabilities>();
    capabilities.network = std::make_shared<test::FakeNetworkCapabilities>();
    capabilities.networkProbe = std::make_shared<test::FakeNetworkProbe>();
    capabilities.systemProbe = std::make_shared<test::FakeSystemProbe>();
    capabilities.log = std::make_shared<test::FakeLogCapabilities>();
    capabilities.print = std::make_shared<test::FakePrintCapabilities>();
    capabilities.facts = std::make_shared<test::FakeDeviceFacts>();
    return capabilities;
}

/// Raw ids joined with commas, readable in a failure message.
std::string ids(const Modules& modules)
{
    // The order of the modules is kept, so one string comparison checks both membership and order.
    // An empty list gives an empty string.
    QStringList names;
    for (const auto& module : modules) {
        names.append(toString(module->id()));
    }
    return names.join(u',').toStdString();
}

// Check ids in list order, joined like the module ids: checks "x.read" and "x.change" give
// "x.read,x.change", and no checks give "".
std::string checkIds(const QList<DiagnosticCheck>& checks)
{
    QStringList names;
    for (const auto& check : checks) {
        names.append(check.id);
    }
    return names.join(u',').toStdString();
}

// The same joining for rules. A module can lose its checks and still keep its rules, so the two
// are compared separately.
std::string ruleIds(const QList<DiagnosticRule>& rules)
{
    QStringList names;
    for (const auto& rule : rules) {
        names.append(rule.id);
    }
    return names.join(u',').toStdString();
}

// Builds a module without rules or an observer maker. The fourth constructor argument is true for
// every module made here, so differences in what a registry offers come from the checks and
// isAvailable alone.
std::shared_ptr<const DiagnosticModule>
plainModule(ModuleID id, QString title, QList<DiagnosticCheck> checks = {}, bool isAvailable = true)
{
    return std::make_shared<const StandardModule>(id, std::move(title), isAvailable, true,
                                                  std::move(checks), QList<DiagnosticRule>());
}

/// Observer makers that hand out named fakes and remember what they were given.
class DiagnosticModuleTest : public ::testing::Test
{
protected:
    // The makers capture this and write into the fixture's fields, so they must not be called once
    // the fixture is gone. Modules and registries are locals of a test body and end before it.
    // GoogleTest builds a new fixture for each test, so the recorded values start out empty.
    DiagnosticModuleTest()
    {
        m_observers.network = [this](std::shared_ptr<NetworkCapabilities> capability) {
            networkGiven = capability;
            return made(u"NetworkObserver"_s);
        };
        m_observers.print = [this](std::shared_ptr<PrintCapabilities> capability) {
            printGiven = capability;
            return made(u"PrintObserver"_s);
        };
        m_observers.audio = [this](std::shared_ptr<AudioCapabilities> capability) {
            audioGiven = capability;
            return made(u"AudioObserver"_s);
        };
        // Only the name matters here; the capability passed in is not recorded.
        m_observers.bluetooth = [this](std::shared_ptr<BluetoothCapabilities>) {
            return made(u"BluetoothObserver"_s);
        };
        // The capability is dropped, but the watch list is kept because a test checks how it was
        // derived from the investigation.
        m_observers.process = [this](std::shared_ptr<ProcessCapabilities>,
                                     QSet<QString> watchList) {
            watchListGiven = watchList;
            return made(u"ProcessObserver"_s);
        };
        m_observers.log = [this](std::shared_ptr<LogCapabilities> capability, LogFilter filter) {
            logGiven = capability;
            filterGiven = filter;
            return made(u"UnifiedLogObserver"_s);
        };
        m_observers.notification = [this](QStringList names) {
            notificationsGiven = names;
            return made(u"NotificationObserver"_s);
        };
    }

    // Never returns null and allocates a new fake each time. A null result from makeObserver in a
    // test with these makers therefore means that no maker ran.
    std::shared_ptr<InvestigationObserver> made(const QString& name)
    {
        ++madeCount;
        return std::make_shared<test::FakeObserver>(name);
    }

    // Three capabilities are removed, but four modules become unavailable: print and log lose
    // their own, while display and hardware both depend on facts.
    static DiagnosticCapabilities withoutOptional()
    {
        auto capabilities = fakeCapabilities();
        capabilities.print.reset();
        capabilities.log.reset();
        capabilities.facts.reset();
        return capabilities;
    }

    // Turns a missing observer into a null QString, so the expected tables can write QString() for
    // modules that have none.
    static QString observerName(const DiagnosticModule& module, const Investigation& investigation)
    {
        const auto observer = module.makeObserver(investigation);
        return observer ? observer->name() : QString();
    }

    // Kept for the whole test, because the pointers the makers receive are compared with the ones
    // held here.
    DiagnosticCapabilities m_full = fakeCapabilities();
    StandardObservers m_observers;
    Investigation m_investigation;

    int madeCount = 0;
    std::shared_ptr<NetworkCapabilities> networkGiven;
    std::shared_ptr<PrintCapabilities> printGiven;
    std::shared_ptr<AudioCapabilities> audioGiven;
    std::shared_ptr<LogCapabilities> logGiven;
    // These are optionals so that a maker that never ran (no value) can be told from one that was
    // given an empty list.
    std::optional<QSet<QString>> watchListGiven;
    std::optional<LogFilter> filterGiven;
    std::optional<QStringList> notificationsGiven;
};

TEST_F(DiagnosticModuleTest, standardModulesOverEveryCapability)
{
    // The network ids are taken from the check and rule lists themselves instead of being written
    // out, so the table shows that the module passes them on unchanged. Their number is pinned
    // separately below.
    const auto network = NetworkChecks::all(m_full.networkProbe);
    // Rows stand in the order the modules are expected in, since the loop pairs them by index. A
    // new module needs a row at the matching position.
    const struct
    {
        ModuleID id;
        QString title;
        bool routable;
        std::string checks;
        std::string rules;
        // A null string means that makeObserver is expected to return null even though every maker
        // is set.
        QString observer;
    } expected[] = {
        {ModuleID::network, u"Internet and Wi-Fi"_s, true, checkIds(network),
         ruleIds(NetworkRules::all()), u"NetworkObserver"_s},
        {ModuleID::print, u"Printing"_s, true, "print.printers,print.queue",
         "print.printers,print.queue,print.ok", u"PrintObserver"_s},
        {ModuleID::audio, u"Sound"_s, true, "audio.output", "audio.output", u"AudioObserver"_s},
        {ModuleID::bluetooth, u"Bluetooth devices"_s, true, "bluetooth.audio_devices",
         "bluetooth.audio", u"BluetoothObserver"_s},
        {ModuleID::process, u"Apps and processes"_s, true, "process.top_cpu,process.crash_reports",
         "process.cpu,process.crashes", u"ProcessObserver"_s},
        {ModuleID::log, u"System log"_s, true, "", "log.repeated", u"UnifiedLogObserver"_s},
        {ModuleID::storage, u"Storage"_s, true, "storage.free_space", "storage.disk", QString()},
        {ModuleID::system, SystemWords::systemName() + u" and updates"_s, true,
         "system.updates,system.uptime", "system.updates,system.uptime", QString()},
        {ModuleID::display, u"Displays"_s, true, "display.connected", "display.connected",
         QString()},
        {ModuleID::hardware, u"This computer's hardware"_s, true, "hardware.summary",
         "hardware.summary", QString()},
        {ModuleID::notification, u"Sleep, wake and lock events"_s, false, "", "",
         u"NotificationObserver"_s},
    };

    const auto modules = StandardModules::all(m_full, m_observers);
    // Has to stop the test on a mismatch, because the loop runs to modules.size() and would
    // otherwise index past the end of expected.
    ASSERT_EQ(modules.size(), qsizetype(std::size(expected)));
    EXPECT_EQ(network.size(), 14);
    for (qsizetype i = 0; i < modules.size(); ++i) {
        const auto& module = *modules[i];
        const auto& e = expected[i];
        SCOPED_TRACE(toString(e.id).toStdString());
        EXPECT_EQ(module.id(), e.id);
        EXPECT_EQ(module.title(), e.title);
        EXPECT_TRUE(module.isAvailable());
        EXPECT_EQ(module.isRoutable(), e.routable);
        EXPECT_TRUE(module.isReadOnly());
        EXPECT_EQ(checkIds(module.checks()), e.checks);
        EXPECT_EQ(ruleIds(module.rules()), e.rules);
        // This call also runs the makers, which fills the recorded pointers checked after the
        // loop.
        EXPECT_EQ(observerName(module, m_investigation), e.observer);
    }

    // The observers share the set's instances; each call makes a new observer.
    EXPECT_EQ(networkGiven, m_full.network);
    // Comparing shared pointers compares addresses, so an equal fake built elsewhere would not
    // pass.
    EXPECT_EQ(printGiven, m_full.print);
    EXPECT_EQ(audioGiven, m_full.audio);
    EXPECT_EQ(logGiven, m_full.log);
    // Both observers live until the end of the statement, so the second cannot land on the freed
    // address of the first and look equal by accident.
    EXPECT_NE(modules[0]->makeObserver(m_investigation), modules[0]->makeObserver(m_investigation));
}

TEST_F(DiagnosticModuleTest, missingOptionalCapabilitiesLeaveModulesInPlaceButUnavailable)
{
    const auto modules = StandardModules::all(withoutOptional(), m_observers);
    EXPECT_EQ(ids(modules), "network,print,audio,bluetooth,process,log,storage,system,display,"
                            "hardware,notification");

    for (const auto& module : modules) {
        SCOPED_TRACE(toString(module->id()).toStdString());
        const ModuleID id = module->id();
        // The modules whose capability withoutOptional() removed; the other seven must stay
        // available.
        const bool optional = id == ModuleID::print || id == ModuleID::log ||
                              id == ModuleID::display || id == ModuleID::hardware;
        EXPECT_EQ(module->isAvailable(), !optional);
        if (optional) {
            EXPECT_TRUE(module->checks().isEmpty());
            // Rules stay although the checks are gone, so an empty rule list cannot be used to
            // detect an unavailable module.
            EXPECT_FALSE(module->rules().isEmpty());
            EXPECT_EQ(module->makeObserver(m_investigation), nullptr);
        }
    }
    // Together with the null observers above, this shows that the print and log makers were never
    // called, not even with a null capability.
    EXPECT_FALSE(printGiven);
    EXPECT_FALSE(logGiven);

    // Eleven modules are registered and the four unavailable ones are filtered out, which leaves
    // seven in their original order.
    const ModuleRegistry registry(modules);
    EXPECT_EQ(ids(registry.available()),
              "network,audio,bluetooth,process,storage,system,notification");
}

TEST_F(DiagnosticModuleTest, emptyMakersGiveNoObservers)
{
    // Without the second argument no maker is set, so even modules whose capability is present
    // must return null and not call an empty function.
    for (const auto& module : StandardModules::all(m_full)) {
        SCOPED_TRACE(toString(module->id()).toStdString());
        EXPECT_EQ(module->makeObserver(m_investigation), nullptr);
    }
}

TEST_F(DiagnosticModuleTest, logObserverUsesTheInvestigationsFilterOrTheDefault)
{
    const auto registry = ModuleRegistry::standard(m_full, m_observers);
    const auto log = registry.module(ModuleID::log);
    ASSERT_TRUE(log);

    // The investigation has no filter of its own yet, so the maker must receive the default. The
    // fields are checked one by one as well, so a changed default fails here even though both
    // sides of the last comparison would change together.
    EXPECT_EQ(observerName(*log, m_investigation), u"UnifiedLogObserver"_s);
    ASSERT_TRUE(filterGiven);
    EXPECT_EQ(filterGiven->minimumLevel, LogLevel::error);
    EXPECT_TRUE(filterGiven->processes.isEmpty());
    EXPECT_TRUE(filterGiven->subsystems.isEmpty());
    EXPECT_TRUE(filterGiven->categories.isEmpty());
    EXPECT_FALSE(filterGiven->predicate);
    EXPECT_EQ(*filterGiven, StandardModules::defaultLogFilter());

    // Differs from the default in its level, warning instead of error, in the listed "Mail" and in
    // having a predicate, so a default passed by mistake cannot compare equal.
    const LogFilter own{{u"Mail"_s}, {}, {}, LogLevel::warning, u"eventMessage CONTAINS \"x\""_s};
    m_investigation.logFilter = own;
    // The returned observer is dropped; the call is made for the filter that the maker records,
    // which replaces the one from the first call.
    log->makeObserver(m_investigation);
    EXPECT_EQ(filterGiven, own);
}

TEST_F(DiagnosticModuleTest, processAndNotificationObserversGetTheirLists)
{
    const auto registry = ModuleRegistry::standard(m_full, m_observers);

    // The list names Mail twice, and the set handed to the maker holds it once: three entries
    // become two.
    m_investigation.processWatchList = {u"Mail"_s, u"Safari"_s, u"Mail"_s};
    registry.module(ModuleID::process)->makeObserver(m_investigation);
    EXPECT_EQ(watchListGiven, (QSet<QString>{u"Mail"_s, u"Safari"_s}));

    // An empty watch list must still reach the maker as an empty set, replacing the two names
    // recorded before.
    m_investigation.processWatchList.clear();
    registry.module(ModuleID::process)->makeObserver(m_investigation);
    EXPECT_EQ(watchListGiven, QSet<QString>());

    registry.module(ModuleID::notification)->makeObserver(m_investigation);
    // Lists compare element by element, so the order of these names is checked too.
    const QStringList names{u"com.apple.screensaver.didstart"_s,
                            u"com.apple.screensaver.didstop"_s,
                            u"com.apple.screenIsLocked"_s,
                            u"com.apple.screenIsUnlocked"_s,
                            u"com.apple.system.sleep"_s,
                            u"com.apple.system.wake"_s,
                            u"com.apple.system.loginwindow.screensIsLocked"_s,
                            u"com.apple.AirPlayPairingRequest"_s};
    EXPECT_EQ(notificationsGiven, names);
}

TEST(ModuleRegistryTest, productionRegistryOffersEveryModuleButNotifications)
{
    const auto registry = ModuleRegistry::production();
    EXPECT_EQ(ids(registry.routable()),
              "network,print,audio,bluetooth,process,log,storage,system,display,hardware");
    EXPECT_EQ(ids(registry.all()), "network,print,audio,bluetooth,process,log,storage,system,"
                                   "display,hardware,notification");
    // One more than the ten routable modules: notification is available but not routable.
    EXPECT_EQ(registry.available().size(), 11);

    // Every module with an observer of its own watches through it.
    const Investigation investigation{QUuid::createUuid(), u"issue"_s,  {}, {}, {},
                                      std::nullopt,        std::nullopt};
    // Storage, system, display and hardware are left out, as they have no observer.
    const struct
    {
        ModuleID id;
        QString observer;
    } watched[] = {{ModuleID::network, u"NetworkObserver"_s},
                   {ModuleID::print, u"PrintObserver"_s},
                   {ModuleID::audio, u"AudioObserver"_s},
                   {ModuleID::bluetooth, u"BluetoothObserver"_s},
                   {ModuleID::process, u"ProcessObserver"_s},
                   {ModuleID::log, u"UnifiedLogObserver"_s},
                   {ModuleID::notification, u"NotificationObserver"_s}};
    for (const auto& w : watched) {
        SCOPED_TRACE(w.observer.toStdString());
        const auto observer = registry.module(w.id)->makeObserver(investigation);
        // Stops before the dereference below if a maker is missing.
        ASSERT_NE(observer, nullptr);
        EXPECT_EQ(observer->name(), w.observer);
    }
}

TEST(ModuleRegistryTest, modulesForNamesFollowRegistryOrder)
{
    // Print is removed so that the cases can show what asking for an unavailable module gives.
    auto capabilities = fakeCapabilities();
    capabilities.print.reset();
    const auto registry = ModuleRegistry::standard(capabilities);

    // The result follows registry order, not the order asked for. An empty set means every
    // available module, here ten without print, whereas a set whose names all fail to match gives
    // an empty result.
    const struct
    {
        const char* name;
        QSet<QString> names;
        std::string expected;
    } byName[] = {
        {"unknown names ignored",
         {u"storage"_s, u"network"_s, u"no-such-module"_s},
         "network,storage"},
        {"empty set gives every available module",
         {},
         "network,audio,bluetooth,process,log,storage,system,display,hardware,notification"},
        {"unavailable module contributes nothing", {u"print"_s, u"audio"_s}, "audio"},
        {"names compare exactly", {u"Audio"_s, u"audio "_s}, ""},
    };
    for (const auto& c : byName) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(registry.modules(c.names)), c.expected);
    }

    // Asking for system, system, audio gives "audio,system": the repeat is dropped and registry
    // order wins.
    const struct
    {
        const char* name;
        QList<ModuleID> ids;
        std::string expected;
    } byId[] = {
        {"duplicates collapse",
         {ModuleID::system, ModuleID::system, ModuleID::audio},
         "audio,system"},
        {"hardware before notification",
         {ModuleID::notification, ModuleID::hardware},
         "hardware,notification"},
    };
    for (const auto& c : byId) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(registry.modules(c.ids)), c.expected);
    }
}

TEST(ModuleRegistryTest, registeringAnIdAgainReplacesInPlace)
{
    auto registry = ModuleRegistry::standard(fakeCapabilities());
    const auto replacement = plainModule(ModuleID::audio, u"Other sound"_s);
    registry.register_(replacement);

    // Audio is third in the standard order, so the replacement must sit at index 2 and the count
    // must stay at eleven.
    const auto all = registry.all();
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all[2], replacement);
    EXPECT_EQ(registry.module(ModuleID::audio), replacement);

    ModuleRegistry empty;
    EXPECT_TRUE(empty.all().isEmpty());
    // An id that was never registered gives null, so callers have to test the result before using
    // it.
    EXPECT_EQ(empty.module(ModuleID::audio), nullptr);
    // Storage, network, storage leaves "storage,network": the place comes from the first
    // registration and the content from the last.
    empty.register_(plainModule(ModuleID::storage, u"Storage"_s));
    empty.register_(plainModule(ModuleID::network, u"Network"_s));
    empty.register_(plainModule(ModuleID::storage, u"Storage again"_s));
    EXPECT_EQ(ids(empty.all()), "storage,network");
    EXPECT_EQ(empty.module(ModuleID::storage)->title(), u"Storage again"_s);
}

TEST(ModuleRegistryTest, aModuleThatChangesTheSystemIsNeverRoutable)
{
    const DiagnosticCheck reads = DiagnosticCheck::readOnly(u"x.read"_s, ModuleID::network,
                                                            std::chrono::seconds(1), {}, {}, {});
    DiagnosticCheck changes = DiagnosticCheck::readOnly(u"x.change"_s, ModuleID::network,
                                                        std::chrono::seconds(1), {}, {}, {});
    // The check starts as read-only and only its risk is changed, so risk is what sets it apart
    // from the first one.
    changes.risk = CheckRisk::changesSystem;

    // Five modules narrow to four available, as display is switched off, and then to two routable.
    // One changing check is enough to exclude storage although its other check only reads, while a
    // module without checks still counts as read-only.
    const ModuleRegistry registry({plainModule(ModuleID::network, u"Reads"_s, {reads}),
                                   plainModule(ModuleID::audio, u"Changes"_s, {changes}),
                                   plainModule(ModuleID::storage, u"Both"_s, {reads, changes}),
                                   plainModule(ModuleID::system, u"Nothing"_s),
                                   plainModule(ModuleID::display, u"Unavailable"_s, {}, false)});
    EXPECT_EQ(ids(registry.available()), "network,audio,storage,system");
    EXPECT_EQ(ids(registry.routable()), "network,system");
    EXPECT_FALSE(registry.module(ModuleID::audio)->isReadOnly());
}

TEST(ModuleRegistryTest, productionReadsThisComputersVolumeAndHardware)
{
    const auto registry = ModuleRegistry::production();
    QList<DiagnosticCheck> checks;
    // Gathers the checks of both modules into one list, so a single run covers them.
    for (const ModuleID id : {ModuleID::storage, ModuleID::hardware}) {
        checks += registry.module(id)->checks();
    }
    test::FakeClock clock;
    // Only read-only checks are allowed to run, and the runner and the driver share one fake
    // clock.
    const auto results = test::drive(
        clock, CheckRunner::run(checks, CheckRiskSet{CheckRisk::readOnly}, {}, {}, &clock));
    // The live probes read this computer's volume and hardware.
    EXPECT_NE(results.status(u"storage.free_space"_s), CheckStatus::unknown);
    EXPECT_NE(results.status(u"hardware.summary"_s), CheckStatus::unknown);
}

} // namespace
} // namespace olvane
