// Diagnostic modules: the standard modules over a capability set, and the registry.
#include "app/diagnostics/engine/DiagnosticModule.h"

#include "app/diagnostics/checks/FactChecks.h"
#include "app/diagnostics/checks/NetworkChecks.h"
#include "app/diagnostics/checks/SystemChecks.h"
#include "app/diagnostics/rules/DeviceRules.h"
#include "app/diagnostics/rules/NetworkRules.h"
#include "app/observation/AudioObserver.h"
#include "app/observation/BluetoothObserver.h"
#include "app/observation/LiveAudioCapabilities.h"
#include "app/observation/LiveBluetoothCapabilities.h"
#include "app/observation/LiveLogCapabilities.h"
#include "app/observation/LiveNetworkCapabilities.h"
#include "app/observation/LivePrintCapabilities.h"
#include "app/observation/LiveProcessCapabilities.h"
#include "app/observation/NetworkObserver.h"
#include "app/observation/NotificationObserver.h"
#include "app/observation/PrintObserver.h"
#include "app/observation/ProcessObserver.h"
#include "app/observation/UnifiedLogObserver.h"
#include "app/probes/LiveDeviceFactsProbe.h"
#include "app/probes/LiveNetworkProbe.h"
#include "app/probes/LiveSystemProbe.h"
#include "os/SystemNotifications.h"
#include "os/SystemWords.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace olvane {

// Builds the catalogue of diagnostic modules and answers which of them may be used.
// ModuleRegistry::production() creates the live capabilities and observer makers, standard() hands
// them to StandardModules::all(), which joins checks, rules and an observer factory into modules,
// and the registry stores these under the string form of their ID. Lookups then narrow step by
// step: all() returns what was registered, available() drops modules whose flag is off, and
// routable() also demands the routable flag and read-only checks. Observers are not built with the
// modules; a factory runs when makeObserver() receives an investigation.
bool DiagnosticModule::isReadOnly() const
{
    const auto all = checks();
    // all_of is true for an empty list, so a module without checks, such as the system log one,
    // counts as read-only.
    return std::all_of(all.cbegin(), all.cend(), [](const DiagnosticCheck& check) {
        return check.risk == CheckRisk::readOnly;
    });
}

StandardModule::StandardModule(ModuleID id, QString title, bool isAvailable, bool isRoutable,
                               QList<DiagnosticCheck> checks, QList<DiagnosticRule> rules,
                               ObserverFactory observer)
    : m_id(id)
    , m_title(std::move(title))
    , m_isAvailable(isAvailable)
    , m_isRoutable(isRoutable)
    , m_checks(std::move(checks))
    , m_rules(std::move(rules))
    , m_observer(std::move(observer))
{}

// Returns null for a module built without a factory, such as storage or displays, so callers must
// test the result before using it.
std::shared_ptr<InvestigationObserver>
StandardModule::makeObserver(const Investigation& investigation) const
{
    if (!m_observer) {
        return nullptr;
    }
    return m_observer(investigation);
}

namespace {

using Module = std::shared_ptr<const DiagnosticModule>;

Module makeModule(ModuleID id, QString title, bool isAvailable, bool isRoutable,
                  QList<DiagnosticCheck> checks, QList<DiagnosticRule> rules,
                  ObserverFactory observer = {})
{
    return std::make_shared<const StandardModule>(id, std::move(title), isAvailable, isRoutable,
                                                  std::move(checks), std::move(rules),
                                                  std::move(observer));
}

/// A factory that hands one capability to an observer maker; none when either is missing.
template <typename Maker, typename Capability>
ObserverFactory over(const Maker& maker, const std::shared_ptr<Capability>& capability)
{
    if (!maker || !capability) {
        return {};
    }
    // The captures are copies, so the factory shares ownership of the capability and still works
    // once the structs passed to all() are gone. The investigation is ignored because these makers
    // take nothing from it.
    return [maker, capability](const Investigation&) { return maker(capability); };
}

} // namespace

namespace StandardModules {

// The append order matters: the registry keeps it, so it is also the order in which its list
// queries return modules.
QList<std::shared_ptr<const DiagnosticModule>> all(const DiagnosticCapabilities& capabilities,
                                                   const StandardObservers& observers,
                                                   const DiagnosticEndpoints& endpoints)
{
    const auto& caps = capabilities;
    QList<Module> modules;

    modules.append(makeModule(ModuleID::network, u"Internet and Wi-Fi"_s, true, true,
                              NetworkChecks::all(caps.networkProbe, endpoints), NetworkRules::all(),
                              over(observers.network, caps.network)));

    QList<DiagnosticCheck> printChecks;
    // Without a print capability the module is still appended, with its rules but no checks and
    // its available flag off. all() and module() can then still find it, while available() leaves
    // it out.
    if (caps.print) {
        printChecks = {PeripheralChecks::printers(caps.print), PeripheralChecks::queue(caps.print)};
    }
    modules.append(makeModule(
        ModuleID::print, u"Printing"_s, caps.print != nullptr, true, std::move(printChecks),
        {DeviceRules::printers(), DeviceRules::printQueue(), DeviceRules::printOK()},
        over(observers.print, caps.print)));

    modules.append(makeModule(ModuleID::audio, u"Sound"_s, true, true,
                              {PeripheralChecks::audio(caps.audio)}, {DeviceRules::audio()},
                              over(observers.audio, caps.audio)));

    modules.append(makeModule(ModuleID::bluetooth, u"Bluetooth devices"_s, true, true,
                              {PeripheralChecks::bluetooth(caps.bluetooth)},
                              {DeviceRules::bluetoothAudio()},
                              over(observers.bluetooth, caps.bluetooth)));

    ObserverFactory processObserver;
    // over() does not fit here, because this maker also needs the watch list of the investigation.
    // The test that both maker and capability exist is therefore repeated by hand.
    if (observers.process && caps.process) {
        processObserver = [maker = observers.process,
                           process = caps.process](const Investigation& investigation) {
            // A set: a name listed twice is watched once; empty means every process.
            const QSet<QString> watchList(investigation.processWatchList.cbegin(),
                                          investigation.processWatchList.cend());
            return maker(process, watchList);
        };
    }
    // The checks read systemProbe, which the storage and system modules share, while the observer
    // works on the separate process capability. Replacing one of the two does not affect the
    // other.
    modules.append(makeModule(
        ModuleID::process, u"Apps and processes"_s, true, true,
        {SystemChecks::topCPU(caps.systemProbe), SystemChecks::crashReports(caps.systemProbe)},
        {DeviceRules::highCPU(), DeviceRules::crashes()}, std::move(processObserver)));

    ObserverFactory logObserver;
    if (observers.log && caps.log) {
        logObserver = [maker = observers.log, log = caps.log](const Investigation& investigation) {
            // The investigation's filter replaces the default as a whole and is not merged with
            // it: a filter that sets some other field does not inherit the error level from
            // defaultLogFilter().
            return maker(log, investigation.logFilter.value_or(defaultLogFilter()));
        };
    }
    // This module has no checks, so its one rule has no check evidence from the module itself. It
    // still passes isReadOnly() and can be routed, unlike the notification module, whose routable
    // flag is off.
    modules.append(makeModule(ModuleID::log, u"System log"_s, caps.log != nullptr, true, {},
                              {DeviceRules::repeatedLogErrors()}, std::move(logObserver)));

    modules.append(makeModule(ModuleID::storage, u"Storage"_s, true, true,
                              {SystemChecks::storage(caps.systemProbe)}, {DeviceRules::disk()}));

    modules.append(makeModule(
        ModuleID::system, SystemWords::systemName() + u" and updates"_s, true, true,
        {SystemChecks::updates(caps.systemProbe), SystemChecks::uptime(caps.systemProbe)},
        {DeviceRules::updates(), DeviceRules::uptime()}));

    QList<DiagnosticCheck> displayChecks;
    QList<DiagnosticCheck> hardwareChecks;
    // One facts probe feeds both the display and the hardware module, so the two become available
    // or unavailable together.
    if (caps.facts) {
        displayChecks = {FactChecks::displays(caps.facts)};
        hardwareChecks = {FactChecks::hardware(caps.facts)};
    }
    modules.append(makeModule(ModuleID::display, u"Displays"_s, caps.facts != nullptr, true,
                              std::move(displayChecks), {FactRules::displays()}));
    modules.append(makeModule(ModuleID::hardware, u"This computer's hardware"_s,
                              caps.facts != nullptr, true, std::move(hardwareChecks),
                              {FactRules::hardware()}));

    ObserverFactory notificationObserver;
    // No capability is tested here, since the notification maker takes just a list of names and
    // must bring its own event source. The names are the default list whatever the investigation
    // says.
    if (observers.notification) {
        notificationObserver = [maker = observers.notification](const Investigation&) {
            return maker(defaultNotifications());
        };
    }
    // An event source only: nothing to check, so never chosen for a request on its own.
    modules.append(makeModule(ModuleID::notification, u"Sleep, wake and lock events"_s, true, false,
                              {}, {}, std::move(notificationObserver)));
    return modules;
}

const LogFilter& defaultLogFilter()
{
    // The values are positional, so a change to the order of the LogFilter fields must be matched
    // here. The static is built once and outlives callers, which makes returning a reference
    // sound.
    static const LogFilter filter{{}, {}, {}, LogLevel::error, std::nullopt};
    return filter;
}

const QStringList& defaultNotifications()
{
    return NotificationObserver::defaultNotifications();
}

} // namespace StandardModules

// Goes through register_(), so null entries are skipped and a later module with the same ID takes
// the place of an earlier one.
ModuleRegistry::ModuleRegistry(const QList<std::shared_ptr<const DiagnosticModule>>& modules)
{
    for (const auto& each : modules) {
        register_(each);
    }
}

void ModuleRegistry::register_(std::shared_ptr<const DiagnosticModule> module)
{
    if (!module) {
        return;
    }
    // The key is taken before the pointer is moved into the map, after which module no longer
    // points to anything.
    const QString key = toString(module->id());
    // Registering an ID again swaps the module but keeps its first position: audio, print, audio
    // leaves the order audio, print, with the second audio module in place. Each key thus stands
    // once in m_order and has an entry in m_modules.
    if (!m_modules.contains(key)) {
        m_order.append(key);
    }
    m_modules.insert(key, std::move(module));
}

QList<std::shared_ptr<const DiagnosticModule>> ModuleRegistry::all() const
{
    QList<Module> modules;
    modules.reserve(m_order.size());
    for (const auto& key : m_order) {
        modules.append(m_modules.value(key));
    }
    return modules;
}

QList<std::shared_ptr<const DiagnosticModule>> ModuleRegistry::available() const
{
    QList<Module> modules;
    for (const auto& key : m_order) {
        // Safe to dereference because register_() rejects null and adds to m_order and m_modules
        // together.
        const auto& each = m_modules[key];
        if (each->isAvailable()) {
            modules.append(each);
        }
    }
    return modules;
}

// For example, the standard notification module is available and read-only but fails on its
// routable flag, while printing without a capability is already dropped by available().
QList<std::shared_ptr<const DiagnosticModule>> ModuleRegistry::routable() const
{
    QList<Module> modules;
    for (const auto& each : available()) {
        // A module that could change the system is never offered, whatever its flag says.
        if (each->isRoutable() && each->isReadOnly()) {
            modules.append(each);
        }
    }
    return modules;
}

// Ignores availability, so the result may be a module that available() hides; an ID that was not
// registered gives null.
std::shared_ptr<const DiagnosticModule> ModuleRegistry::module(ModuleID id) const
{
    return m_modules.value(toString(id));
}

QList<std::shared_ptr<const DiagnosticModule>>
ModuleRegistry::modules(const QSet<QString>& names) const
{
    // An empty set means no restriction, not no modules. Names that are unknown or belong to
    // unavailable modules are skipped without an error, so a non-empty set can still give an empty
    // list.
    if (names.isEmpty()) {
        return available();
    }
    QList<Module> modules;
    for (const auto& each : available()) {
        if (names.contains(toString(each->id()))) {
            modules.append(each);
        }
    }
    return modules;
}

QList<std::shared_ptr<const DiagnosticModule>>
ModuleRegistry::modules(const QList<ModuleID>& ids) const
{
    // Going through a set drops repeated IDs and their order, so the result follows registration
    // order. An empty ID list inherits the meaning of an empty name set: everything available.
    QSet<QString> names;
    for (const auto id : ids) {
        names.insert(toString(id));
    }
    return modules(names);
}

ModuleRegistry ModuleRegistry::standard(const DiagnosticCapabilities& capabilities,
                                        const StandardObservers& observers,
                                        const DiagnosticEndpoints& endpoints)
{
    return ModuleRegistry(StandardModules::all(capabilities, observers, endpoints));
}

ModuleRegistry ModuleRegistry::production(const ProductionSettings& settings)
{
    // One live implementation of each interface, shared by every check and observer. A facility
    // this computer lacks (no sound server, no Bluetooth, no printing service) answers the way
    // a missing facility does.
    DiagnosticCapabilities capabilities;
    capabilities.audio = std::make_shared<LiveAudioCapabilities>();
    capabilities.bluetooth = std::make_shared<LiveBluetoothCapabilities>();
    capabilities.process = std::make_shared<LiveProcessCapabilities>();
    capabilities.network = std::make_shared<LiveNetworkCapabilities>();
    capabilities.networkProbe = std::make_shared<LiveNetworkProbe>(
        LiveNetworkProbe::thisMachine(settings.endpoints, settings.tools));
    // Starts from the standard settings and replaces just the tools, so the remaining probe
    // settings keep their standard values.
    auto systemSettings = LiveSystemProbe::Settings::standard();
    systemSettings.tools = settings.tools;
    capabilities.systemProbe = std::make_shared<LiveSystemProbe>(std::move(systemSettings));
    capabilities.log = std::make_shared<LiveLogCapabilities>();
    capabilities.print = std::make_shared<LivePrintCapabilities>(
        settings.tools, PrintServiceAddress(), &Clock::system());
    capabilities.facts = std::make_shared<LiveDeviceFactsProbe>();

    StandardObservers observers;
    // make_shared yields the derived type, so the result is converted to the observer interface
    // explicitly. Each call creates a new observer, so investigations share the capability but not
    // the observer object.
    observers.network = [](std::shared_ptr<NetworkCapabilities> network) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<NetworkObserver>(std::move(network)));
    };
    observers.print = [](std::shared_ptr<PrintCapabilities> print) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<PrintObserver>(std::move(print)));
    };
    observers.audio = [](std::shared_ptr<AudioCapabilities> audio) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<AudioObserver>(std::move(audio)));
    };
    observers.bluetooth = [](std::shared_ptr<BluetoothCapabilities> bluetooth) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<BluetoothObserver>(std::move(bluetooth)));
    };
    observers.process = [](std::shared_ptr<ProcessCapabilities> process, QSet<QString> watchList) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<ProcessObserver>(std::move(process), std::move(watchList)));
    };
    observers.log = [](std::shared_ptr<LogCapabilities> log, LogFilter filter) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<UnifiedLogObserver>(std::move(log), std::move(filter)));
    };
    // One listener on the desktop's buses for every investigation's observer.
    auto notifications = SystemNotifications::thisMachine();
    // The listener handle is captured by value, so the maker can still use it after production()
    // has returned.
    observers.notification = [notifications](QStringList names) {
        return std::shared_ptr<InvestigationObserver>(
            std::make_shared<NotificationObserver>(std::move(names), notifications));
    };
    // The endpoints given to the live network probe also go to the network checks, which keeps the
    // two in agreement. The local structs end here; the modules live on through the pointers and
    // makers they copied.
    return standard(capabilities, observers, settings.endpoints);
}

} // namespace olvane
