// The compliance catalogue's legacy control map: this computer's compliance row ids tied to the
// platform's rule ids, with the rule's title and advisory flag.
#pragma once

#include "app/monitoring/ComplianceRows.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace olvane {

struct LegacyControlMap
{
    using Entry = LegacyControlEntry;

    LegacyControlMap() = delete;

    /// The entries of the "legacy_map" section: an entry (uploading its rule) for each element of
    /// "checks" whose "app" is "mca", the later of two with one check id kept; then an entry of
    /// its own for each catalogue-backed row, which never uploads a rule. Empty when the digest
    /// differs from `pinnedSHA256`, the bytes are no JSON object or the section or its "checks"
    /// array is missing or mistyped.
    static LegacyControlEntries parse(const QByteArray& bytes, const QString& pinnedSHA256);

    /// The bundle catalogue's entries, read once per process on first use.
    static const LegacyControlEntries& entries();
    /// `entries()` with each entry's rule id.
    static const QHash<QString, QString>& ruleByCheckID();
};

} // namespace olvane
