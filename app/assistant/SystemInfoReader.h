// SystemInfoReader: one System Information section as a short outline without identifiers.
#pragma once

#include "app/assistant/SystemProfileSource.h"
#include "base/async/Cancellation.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// The sections that can be read, stored by name, in this order.
enum class SystemInfoSection {
    displays,
    hardware,
    storage,
    usb,
    bluetooth,
    power,
    printers,
    software,
    audio
};

QString toString(SystemInfoSection section);
/// Exact stored names only.
std::optional<SystemInfoSection> systemInfoSectionFromString(const QString& raw);
const QList<SystemInfoSection>& allSystemInfoSections();
/// The profiler data type the section reads ("SPDisplaysDataType", ...).
QString dataType(SystemInfoSection section);

/// Writes a profiler document as an indented outline of at most about 1000 characters, leaving
/// out serial numbers, identifiers, addresses and similar keys. Stateless; logs nothing; never
/// fails: a problem becomes a sentence.
struct SystemInfoReader
{
    SystemInfoReader() = delete;

    static constexpr qsizetype maxCharacters = 1000;
    static inline const QString moreLeftOut = QStringLiteral("… (more left out)");

    /// The section's outline, read from `source`; the hardware section starts with this
    /// computer's marketing name when the firmware gives one.
    static QCoro::Task<QString> summary(SystemInfoSection section,
                                        std::shared_ptr<SystemProfileSource> source,
                                        CancellationToken cancel);
    /// The outline of the profiler's output for the section, as `summary` writes it.
    static QString summaryOfDocument(SystemInfoSection section,
                                     const std::optional<QByteArray>& document,
                                     const std::optional<QString>& marketingName);

    /// The lines of a value at a depth (two spaces each).
    static QStringList outline(const nlohmann::ordered_json& value, int depth);
    /// Paired Bluetooth devices that are not connected, listed by kind only.
    static nlohmann::ordered_json pairedDevicesByKind(const nlohmann::ordered_json& data);
    /// "Summary: N connected now (names); M paired but not connected."
    static QString bluetoothSummary(const nlohmann::ordered_json& data);
    /// "500.1 GB", "250 MB"; nothing below 1,000,000 or for a value that is not a number.
    static std::optional<QString> byteText(const nlohmann::ordered_json& value);
    /// The lines joined within `maxCharacters`, cut with `moreLeftOut` on a line of its own.
    static QString joinedWithinLimit(const QStringList& lines);
};

} // namespace olvane
