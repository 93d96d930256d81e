// DeviceLookup: turns what a local investigation read into one finding that fits the message.
#pragma once

#include "app/assistant/AssistantRecords.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "base/async/Clock.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace olvane::DeviceLookup {

inline constexpr QStringView findingCode = u"DEVICE_LOOKUP";

/// The codes no diagnostic rule emits.
const QSet<QString>& nonRuleCodes();

/// How one tool call is named in the finding's evidence.
QString lookedAsLabel(const QString& tool, const QString& argument);

/// The text, when longer than `length` characters, cut to that many, then back to just before
/// the last line break among them, followed by " …".
QString clipped(const QString& text, qsizetype length);

/// The result that carries the investigation's finding: `alongside` with the finding appended,
/// or a new result with the finding alone. Everything the finding carries is redacted, and the
/// replacements are counted into the result. The finding shortens its own texts until the
/// findings document within `budget` holds it whole and leaves every other finding exactly as
/// it was without it; nothing when even its shortest form does not, or when no tool was called.
std::optional<DiagnosticsResult> finding(const InvestigationNotes& notes, const Redactor& redactor,
                                         std::int64_t budget,
                                         const std::optional<DiagnosticsResult>& alongside,
                                         const FindingCatalogue& catalogue,
                                         Clock* clock = &Clock::system());

} // namespace olvane::DeviceLookup
