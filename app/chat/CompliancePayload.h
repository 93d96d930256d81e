// The compliance request and fix-help texts, and their machine-readable "olvane.compliance/1"
// payloads, with the message that carries a request and its payload within the support limit.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceRows.h"
#include "app/monitoring/ComplianceTally.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace olvane {

/// Fix-reason words keyed by a failed fix's failure reason.
using FixReasonWords = QHash<QString, QString>;

inline constexpr qsizetype kSupportMessageLimit = 4000;
inline constexpr qsizetype kCompliancePayloadBudget = 2600;
inline const QString kAdviceNote =
    QStringLiteral("Advice only. Doesn't count towards the framework.");

/// Flag form: any row the legacy map marks advisory, or a "platform:" warning.
bool isAdvisoryRow(const ComplianceCheck& check, const LegacyControlEntries& legacy);
/// The advice note for an advice-only row (counting form); nothing otherwise.
std::optional<QString> isAdviceOnly(const ComplianceCheck& check,
                                    const LegacyControlEntries& legacy);
/// The digest's bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& digest);

/// A request about the latest compliance scan. Pure functions; `now` stands for the time of
/// writing when no scan time is known.
namespace ComplianceRequest {

/// Fail, warning, info, then pass rows; rows of one status keep their order.
QList<ComplianceCheck> sortedChecks(const QList<ComplianceCheck>& checks);

/// The "olvane.compliance/1" document: the first of the candidates (every row with details of
/// non-pass rows; every row with fail details; non-pass rows with fail details; non-pass rows
/// without details) whose text, as it travels in the attachment block, has at most `maxLength`
/// scalars; when none does, the summary alone with every row omitted, which always stays small.
QString payload(const QList<ComplianceCheck>& checks, const std::optional<QDateTime>& scannedAt,
                qsizetype maxLength, const LegacyControlEntries& legacy, const QDateTime& now);

/// The template request text.
QString text(const QList<ComplianceCheck>& checks, const LegacyControlEntries& legacy);
/// The brief for the on-device writer: a headline line, one line per row without a pass, and
/// the passing titles.
QString scanSummary(const QList<ComplianceCheck>& checks, const LegacyControlEntries& legacy);
/// The writer's text trimmed of white space and then of double quotes; nothing when empty, over
/// 900 scalars or holding "<".
std::optional<QString> sanitizeModelText(const std::optional<QString>& text);

/// A request ready to send: the text to show and the message with its compliance block.
struct Message
{
    QString text;
    QString sent;
};

/// `text` with the payload (at most kCompliancePayloadBudget scalars) in its attachment block,
/// the whole within kSupportMessageLimit scalars: the payload shrinks first, then the visible
/// text is cut, so the block always arrives whole and parseable.
Message message(const QString& text, const QList<ComplianceCheck>& checks,
                const std::optional<QDateTime>& scannedAt, const LegacyControlEntries& legacy,
                const QDateTime& now);

} // namespace ComplianceRequest

/// A request for help after one compliance fix failed.
namespace FixHelpRequest {

struct Fix
{
    QString controlId;
    QString fixId;
    std::optional<QString> requestId;
    std::optional<QString> failureCode;
    std::optional<QString> failureReason;
};

QString text(const QString& title, const std::optional<QString>& failureCode,
             const std::optional<QString>& failureReason, const FixReasonWords& reasons);
/// The one `checks` row for the control's compliance row: id, title, status, detail, and
/// "advisory": "true" when it is advisory.
QList<QMap<QString, QString>> checkRows(const ComplianceCheck& check,
                                        const LegacyControlEntries& legacy);
/// The "olvane.compliance/1" document of the failed fix; no row gives an empty `checks`.
QString payload(const Fix& fix, const std::optional<ComplianceCheck>& check,
                const LegacyControlEntries& legacy, const QDateTime& now);

} // namespace FixHelpRequest

} // namespace olvane
