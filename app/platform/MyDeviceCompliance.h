// The platform's compliance verdicts on the person's devices and the rows built from them.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/platform/PlatformDates.h"
#include "app/platform/PlatformDecoder.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace olvane {

/// The prefix of the id of every row that the platform judged.
inline constexpr QStringView kPlatformCheckPrefix = u"platform:";

/// The platform's verdict on one compliance rule for one device.
struct PlatformMyResult
{
    QString ruleId;
    QString title;
    /// "pass", "fail", "error" and "warning" are acted on, exactly as written.
    QString status;
    std::optional<QString> reason;
    /// The rule is formally excused for this device.
    bool exception = false;
    /// A calendar day at 00:00 UTC.
    std::optional<QDateTime> dueBy;

    /// The text of the row's detail.
    QString detailText() const;

    friend bool operator==(const PlatformMyResult&, const PlatformMyResult&) = default;
};

/// One device of the person with the platform's verdicts, in the platform's order.
struct PlatformMyDevice
{
    QString assetId;
    std::vector<PlatformMyResult> results;

    friend bool operator==(const PlatformMyDevice&, const PlatformMyDevice&) = default;
};

/// The category of a platform rule; rules without an entry are secure configuration.
const QHash<QString, ComplianceCategory>& platformRuleCategories();
/// "d MMMM yyyy", en_GB, UTC: due days read the same in every user language.
const DateFormatter& dueDateFormatter();

/// The day named by the first 10 characters of a "due_by" text, at 00:00 UTC; nullopt when they
/// name none. Whatever follows the date, an offset included, is ignored.
std::optional<QDateTime> parseDueBy(const QString& text);

/// Rows for the results, leaving out those whose rule is in `excluding` and those whose status is
/// not understood, sorted by title in code point order after NFC (stable).
QList<ComplianceCheck> platformChecks(const std::vector<PlatformMyResult>& results,
                                      const QSet<QString>& excluding);

/// The current rows without the platform-judged ones, followed by the new platform-judged rows.
QList<ComplianceCheck> replacingPlatformChecks(const QList<ComplianceCheck>& current,
                                               const QList<ComplianceCheck>& platformJudged);

Result<PlatformMyResult> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformMyResult>);
Result<PlatformMyDevice> decodePlatformValue(const JsonValue& value,
                                             std::type_identity<PlatformMyDevice>);

} // namespace olvane
