// FactChecks and FactRules: the checks that describe the Mac (displays, hardware) and their rules.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/rules/Finding.h"
#include "app/probes/DeviceFactsProbe.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace olvane {

/// The two fact checks over the device-facts probe. They describe rather than diagnose: a list
/// that cannot be read is `unknown`, anything read is `pass`.
struct FactChecks
{
    FactChecks() = delete;

    using Facts = std::shared_ptr<DeviceFactsCapabilities>;

    /// How many displays the display check describes one by one.
    static constexpr std::int64_t maxListedDisplays = 4;

    /// "display.connected": "count", "built_in", "external", and "display_1" ... "display_4"
    /// for the main display first, then built-in ones, then by name.
    static DiagnosticCheck displays(Facts facts);
    /// "hardware.summary": "model", "model_id", "chip", "memory_gb", "macos", each when known.
    static DiagnosticCheck hardware(Facts facts);

    /// "Color LCD · built-in · 3024×1964 · 120 Hz · main display": the name (or "Built-in
    /// display" / "External display"), where it sits, the size, then the refresh rate, "main
    /// display", "mirroring" and "asleep" when they apply.
    static QString displayDescription(const DisplayInfo& display);
};

/// The rules that report the fact checks; built once, on first use.
struct FactRules
{
    FactRules() = delete;

    /// "display.connected": DISPLAYS_CONNECTED with the check's evidence, then NO_EXTERNAL_DISPLAY
    /// when only built-in displays are connected.
    static const DiagnosticRule& displays();
    /// "hardware.summary": HARDWARE_SUMMARY with the check's evidence.
    static const DiagnosticRule& hardware();
};

} // namespace olvane
