// Diagnostic modules: the capability set they run on, the standard modules and the registry.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/rules/Finding.h"
#include "app/observation/AudioCapabilities.h"
#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/EventEmitter.h"
#include "app/observation/Investigation.h"
#include "app/observation/LogCapabilities.h"
#include "app/observation/NetworkCapabilities.h"
#include "app/observation/PrintCapabilities.h"
#include "app/observation/ProcessCapabilities.h"
#include "app/probes/DeviceFactsProbe.h"
#include "app/probes/DiagnosticEndpoints.h"
#include "app/probes/NetworkProbe.h"
#include "app/probes/SystemProbe.h"
#include "os/ToolTable.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// What the production registry reaches beyond this computer's own state: the outside addresses
/// of the network checks and the tools it runs. Tests point them at loopback and at their own
/// programs.
struct ProductionSettings
{
    DiagnosticEndpoints endpoints;
    ToolTable tools = ToolTable::thisMachine();
};

/// The device interfaces the modules run on. log, print and facts may be absent (null).
struct DiagnosticCapabilities
{
    std::shared_ptr<AudioCapabilities> audio;
    std::shared_ptr<BluetoothCapabilities> bluetooth;
    std::shared_ptr<ProcessCapabilities> process;
    std::shared_ptr<NetworkCapabilities> network;
    std::shared_ptr<NetworkProbeCapabilities> networkProbe;
    std::shared_ptr<SystemProbeCapabilities> systemProbe;
    std::shared_ptr<LogCapabilities> log;
    std::shared_ptr<PrintCapabilities> print;
    std::shared_ptr<DeviceFactsCapabilities> facts;
};

/// One area of the computer: its checks, rules and, optionally, an observer per investigation.
class DiagnosticModule
{
public:
    virtual ~DiagnosticModule() = default;

    virtual ModuleID id() const = 0;
    virtual bool isAvailable() const = 0;
    virtual QString title() const = 0;
    virtual QList<DiagnosticCheck> checks() const = 0;
    virtual QList<DiagnosticRule> rules() const = 0;
    virtual bool isRoutable() const = 0;
    /// A new observer for one investigation, or null.
    virtual std::shared_ptr<InvestigationObserver>
    makeObserver(const Investigation& investigation) const = 0;

    /// True when every check only reads; a module without checks is read-only.
    bool isReadOnly() const;
};

using ObserverFactory = std::function<std::shared_ptr<InvestigationObserver>(const Investigation&)>;

/// The one implementation of DiagnosticModule: fixed values set at construction.
class StandardModule final : public DiagnosticModule
{
public:
    StandardModule(ModuleID id, QString title, bool isAvailable, bool isRoutable,
                   QList<DiagnosticCheck> checks, QList<DiagnosticRule> rules,
                   ObserverFactory observer = {});

    ModuleID id() const override { return m_id; }
    bool isAvailable() const override { return m_isAvailable; }
    QString title() const override { return m_title; }
    QList<DiagnosticCheck> checks() const override { return m_checks; }
    QList<DiagnosticRule> rules() const override { return m_rules; }
    bool isRoutable() const override { return m_isRoutable; }
    std::shared_ptr<InvestigationObserver>
    makeObserver(const Investigation& investigation) const override;

private:
    ModuleID m_id;
    QString m_title;
    bool m_isAvailable;
    bool m_isRoutable;
    QList<DiagnosticCheck> m_checks;
    QList<DiagnosticRule> m_rules;
    ObserverFactory m_observer;
};

/// How the standard modules make their observers from the capabilities. Each maker may be empty,
/// and its module then has no observer.
struct StandardObservers
{
    std::function<std::shared_ptr<InvestigationObserver>(std::shared_ptr<NetworkCapabilities>)>
        network;
    std::function<std::shared_ptr<InvestigationObserver>(std::shared_ptr<PrintCapabilities>)> print;
    std::function<std::shared_ptr<InvestigationObserver>(std::shared_ptr<AudioCapabilities>)> audio;
    std::function<std::shared_ptr<InvestigationObserver>(std::shared_ptr<BluetoothCapabilities>)>
        bluetooth;
    std::function<std::shared_ptr<InvestigationObserver>(std::shared_ptr<ProcessCapabilities>,
                                                         QSet<QString> watchList)>
        process;
    std::function<std::shared_ptr<InvestigationObserver>(std::shared_ptr<LogCapabilities>,
                                                         LogFilter)>
        log;
    std::function<std::shared_ptr<InvestigationObserver>(QStringList notificationNames)>
        notification;
};

namespace StandardModules {

/// The eleven standard modules in registry order, newly built on every call. The network checks
/// reach the outside addresses of `endpoints`.
QList<std::shared_ptr<const DiagnosticModule>> all(const DiagnosticCapabilities& capabilities,
                                                   const StandardObservers& observers = {},
                                                   const DiagnosticEndpoints& endpoints = {});
/// The log observer's filter when an investigation names none: errors and worse, from anything.
const LogFilter& defaultLogFilter();
/// The system notifications the notification observer listens for by default.
const QStringList& defaultNotifications();

} // namespace StandardModules

/// The modules by id, in the order they were first registered.
class ModuleRegistry
{
public:
    ModuleRegistry() = default;
    explicit ModuleRegistry(const QList<std::shared_ptr<const DiagnosticModule>>& modules);

    /// Adds a module; one with the same id is replaced and keeps its place.
    void register_(std::shared_ptr<const DiagnosticModule> module);

    QList<std::shared_ptr<const DiagnosticModule>> all() const;
    QList<std::shared_ptr<const DiagnosticModule>> available() const;
    /// Available, routable and read-only.
    QList<std::shared_ptr<const DiagnosticModule>> routable() const;
    std::shared_ptr<const DiagnosticModule> module(ModuleID id) const;
    /// The available modules whose raw id is named, in registry order; all available ones for an
    /// empty set. Unknown names are ignored.
    QList<std::shared_ptr<const DiagnosticModule>> modules(const QSet<QString>& names) const;
    QList<std::shared_ptr<const DiagnosticModule>> modules(const QList<ModuleID>& ids) const;

    static ModuleRegistry standard(const DiagnosticCapabilities& capabilities,
                                   const StandardObservers& observers = {},
                                   const DiagnosticEndpoints& endpoints = {});
    /// The registry over this computer's live device interfaces and observers.
    static ModuleRegistry production(const ProductionSettings& settings = {});

private:
    QHash<QString, std::shared_ptr<const DiagnosticModule>> m_modules;
    QStringList m_order;
};

} // namespace olvane
