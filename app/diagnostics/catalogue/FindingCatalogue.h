// FindingCatalogue: the texts, severities, priority order, topics and troubleshooting flow of
// every finding code, read from the bundle's finding-catalogue.json.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/rules/Finding.h"
#include "base/core/Result.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// An immutable value: build it once (or take `main()`) and hand out copies.
struct FindingCatalogue
{
    /// One finding code's texts.
    struct Entry
    {
        ModuleID module = ModuleID::network;
        FindingSeverity severity = FindingSeverity::warning;
        QString title;
        QString explanation;
        QStringList steps;
        bool needsHuman = false;
        /// Absent: recheck the entry's own module. Present and empty: recheck nothing.
        std::optional<QList<ModuleID>> recheckModules;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// A troubleshooting topic; identified by `id`.
    struct Topic
    {
        QString id;
        QString title;
        QString subtitle;
        QString symbol;
        QList<ModuleID> modules;
        /// Flow node used when a walk over these modules finds no problem with a node of its own.
        QString ifNoFindings;

        friend bool operator==(const Topic&, const Topic&) = default;
    };

    struct Advice
    {
        QString title;
        QString explanation;
        QStringList steps;

        friend bool operator==(const Advice&, const Advice&) = default;
    };

    /// Stored as "resolved" and "contact_it"; any other string fails to decode.
    enum class TerminalKind { resolved, contactIT };

    struct Terminal
    {
        TerminalKind kind = TerminalKind::contactIT;
        QString title;
        QString message;

        friend bool operator==(const Terminal&, const Terminal&) = default;
    };

    /// One step of the flow; every member optional.
    struct FlowNode
    {
        std::optional<QString> finding;
        std::optional<Advice> advice;
        std::optional<Terminal> terminal;
        std::optional<QString> ifStillBroken;

        friend bool operator==(const FlowNode&, const FlowNode&) = default;
    };

    struct Flow
    {
        QMap<QString, FlowNode> nodes;

        friend bool operator==(const Flow&, const Flow&) = default;
    };

    std::int64_t schemaVersion = 1;
    /// Finding codes, most important first; a code may be missing.
    QStringList order;
    QMap<QString, Entry> findings;
    QList<Topic> topics;
    Flow flow;

    friend bool operator==(const FindingCatalogue&, const FindingCatalogue&) = default;

    static constexpr QStringView resourceName = u"finding-catalogue";
    static constexpr QStringView resourceExtension = u"json";

    /// The app-wide catalogue: `loadFromResources()` run once, on first use, and kept for the
    /// life of the process. Safe to reach first from several threads at once.
    static const FindingCatalogue& main();

    /// What a load gives when no folder holds a catalogue that decodes.
    enum class Fallback { empty, builtIn };

    /// Loads the resource from `defaultResourceFolders()`; never fails. Logs a fault for each
    /// candidate that cannot be read or decoded and, when none gave a catalogue, one more fault,
    /// an error and the copy built into the program (`builtIn()`), so titles and steps survive.
    static FindingCatalogue loadFromResources();
    /// The same over the given folders, tried in order (a folder may appear twice); with
    /// Fallback::empty the empty catalogue when none gave one.
    static FindingCatalogue loadFromResources(const QStringList& resourceFolders,
                                              Fallback fallback = Fallback::empty);
    /// The catalogue the program was built with (the shipped resources' copy).
    static FindingCatalogue builtIn();
    /// In a bundle: its Contents/Resources, once for the main bundle and once for the bundle
    /// holding this code (the same folder in the app). Outside a bundle: the executable's folder,
    /// then the Resources of the bundle built beside it (<build>/Olvane.app/Contents/Resources).
    static QStringList defaultResourceFolders();

    /// Decodes one document strictly: a required key that is missing, null or of the wrong type,
    /// or an unknown module, severity or terminal kind anywhere fails the whole document. Keys not
    /// in the schema are ignored.
    static Result<FindingCatalogue> decode(const QByteArray& json);

    std::optional<Entry> entry(const QString& code) const;
    std::optional<FlowNode> node(const QString& nodeId) const;
    /// The first topic with that id.
    std::optional<Topic> topic(const QString& topicId) const;

    /// The complete finding for a rule's draft. A listed code takes everything but the evidence
    /// and check ids from its entry (`module` is then not used). An unlisted code gets `module`,
    /// its code as title, no texts, and severity warning with a person needed, unless it is one
    /// of the informational codes in `builtInSeverity`, which stay info without a person.
    Finding finding(const FindingDraft& draft, ModuleID module) const;

    /// The zero-based position of the code's first occurrence in `order`; INT64_MAX when absent.
    std::int64_t priority(const QString& code) const;

    /// Unlisted: none. Listed: the entry's `recheckModules` when given (even empty), else its
    /// module.
    QList<ModuleID> recheckModules(const QString& code) const;

    /// Stable sort: higher severity first, then lower `priority`, then code in ordinal order.
    void sortByPriority(QList<Finding>& list) const;

    /// The built-in severity of the informational codes (all-clears, summaries, facts), so a
    /// missing or broken catalogue never turns them into problems. Nothing for other codes.
    static std::optional<FindingSeverity> builtInSeverity(const QString& code);
    /// The codes `builtInSeverity` knows, in no particular order.
    static QStringList builtInInformationalCodes();
};

QString toString(FindingCatalogue::TerminalKind kind);
std::optional<FindingCatalogue::TerminalKind> terminalKindFromString(const QString& raw);

/// Writes the schema's keys; absent optional members are left out.
nlohmann::json toJson(const FindingCatalogue& catalogue);
nlohmann::json toJson(const FindingCatalogue::Entry& entry);
nlohmann::json toJson(const FindingCatalogue::Topic& topic);
nlohmann::json toJson(const FindingCatalogue::Advice& advice);
nlohmann::json toJson(const FindingCatalogue::Terminal& terminal);
nlohmann::json toJson(const FindingCatalogue::FlowNode& node);

/// The strict reading of `FindingCatalogue::decode`, over an already parsed document.
Result<FindingCatalogue> findingCatalogueFromJson(const nlohmann::json& json);

} // namespace olvane
