// Unicode normalization of texts (NFC), backed by ICU.
#pragma once

#include <QString>

namespace olvane {

/// The text in Normalization Form C. Text already in NFC comes back as is (shared, not copied).
/// Lone surrogates pass through unchanged.
QString normalizedNFC(const QString& text);

/// Whether the text is already in Normalization Form C.
bool isNormalizedNFC(const QString& text);

} // namespace olvane
