// The findings document "olvane.findings/1": written within a budget of Unicode scalars, and read.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "app/diagnostics/rules/Finding.h"
#include "base/core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// The document as it is read back.
struct FindingsEnvelope
{
    /// One finding in the document; the three optional members are left out when absent.
    struct Item
    {
        QString code;
        FindingSeverity severity = FindingSeverity::info;
        QString title;
        std::optional<QString> explanation;
        std::optional<QStringList> steps;
        bool needsHuman = false;
        std::optional<Evidence> evidence;

        friend bool operator==(const Item&, const Item&) = default;
    };

    static constexpr QStringView schemaId = u"olvane.findings/1";

    QString schema;
    /// ISO 8601 in UTC, whole seconds, "Z".
    QString generatedAt;
    /// Each once, by raw name.
    QList<ModuleID> modules;
    /// Most important first.
    QList<Item> findings;
    /// Findings left out to fit the budget.
    std::int64_t omitted = 0;
    /// Redaction counts by kind raw name.
    QMap<QString, std::int64_t> redactions;

    friend bool operator==(const FindingsEnvelope&, const FindingsEnvelope&) = default;
};

/// Evidence numbers that are not finite have no JSON form: they are left out of the item (and a
/// notice is logged) rather than making the whole document unwritable.
nlohmann::json toJson(const FindingsEnvelope::Item& item);
nlohmann::json toJson(const FindingsEnvelope& envelope);
/// All six envelope keys and the four required item keys must be present with their types;
/// unknown severities and module names fail; other keys are ignored; "schema" is not checked.
Result<FindingsEnvelope> findingsEnvelopeFromJson(const nlohmann::json& json);

/// Writes and reads the findings document. Stateless: safe from any thread.
namespace FindingsSerializer {

/// The standard budget, in Unicode scalars.
inline constexpr std::int64_t defaultBudget = 1500;

/// Findings that survive every trimming stage but the last.
const QSet<QString>& pinnedCodes();
/// Findings that carry facts: their evidence lasts longer and, although info, they are not
/// dropped with the other info findings.
const QSet<QString>& factCodes();

/// The document for these findings, in the catalogue's priority order, trimmed in fixed stages
/// until its text (compact JSON, sorted keys, raw "/" and UTF-8) is at most `budget` scalars
/// long. With a budget too small for any finding it is the envelope without findings, which may
/// itself be longer. "{}" only if the document cannot be written at all.
QString compact(const QList<Finding>& findings, const QList<ModuleID>& modules,
                const RedactionReport& redactions, const FindingCatalogue& catalogue,
                const QDateTime& generatedAt, std::int64_t budget = defaultBudget);

/// Reads a document (UTF-8), failing with the JSON reader's error.
Result<FindingsEnvelope> decode(const QByteArray& utf8);
Result<FindingsEnvelope> decode(const QString& text);

} // namespace FindingsSerializer

} // namespace olvane
