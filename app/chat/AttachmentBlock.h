// The attachment block at the end of a chat message: writing, budgeting, splitting and escaping.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace olvane {

inline constexpr QStringView kFindingsSchema = u"olvane.findings/1";
inline constexpr QStringView kComplianceSchema = u"olvane.compliance/1";

/// Text a person wrote with every "<olvane-diagnostics" and "</olvane-diagnostics" (in any letter
/// case) made inert: the "<" becomes a full-width "＜", so the text reads the same, keeps its
/// scalar count, and can neither hide what follows it nor pass for an attachment. Every message
/// text that goes to the platform passes through this, with or without a block.
QString neutralizeDiagnosticsTags(const QString& text);

/// A payload that cannot end its block early: every "</" becomes "<\/", which a JSON reader
/// takes for the same text ("\/" is an escaped "/" inside a JSON string, and "<" appears nowhere
/// else in JSON).
QString escapeBlockPayload(const QString& payload);

/// The message text (tags neutralised), two line breaks, the opening tag carrying `schema`, a
/// line break, the escaped payload, a line break and the closing tag.
QString appendDiagnosticsBlock(const QString& text, const QString& payload, const QString& schema);
/// The same with the findings schema.
QString appendFindingsBlock(const QString& text, const QString& json);

struct DiagnosticsBudget
{
    std::int64_t budget = 0;
    /// The message leaves no room for findings; `budget` is then 0.
    bool skip = true;

    friend bool operator==(const DiagnosticsBudget&, const DiagnosticsBudget&) = default;
};

/// How many Unicode scalars a findings document may take when appended to `text` so the whole
/// message stays within `total`: a margin of 50, at least 250 or nothing, at most 1500.
DiagnosticsBudget diagnosticsBudget(const QString& text, std::int64_t total);

struct SplitMessage
{
    QString visibleText;
    std::optional<QString> payload;

    friend bool operator==(const SplitMessage&, const SplitMessage&) = default;
};

/// The visible text and the payload of the first whole block; the text unchanged and no payload
/// when there is no whole block. What follows the first block's closing tag is dropped.
SplitMessage splitDiagnosticsBlock(const QString& text);

} // namespace olvane
