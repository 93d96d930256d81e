// NFC through ICU's shared Normalizer2 instance.
#include "base/text/Normalize.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <limits>

namespace olvane {
namespace {

// ICU owns the instance and builds it once per process; it is safe to use from any thread.
const icu::Normalizer2* nfc()
{
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* made = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return instance;
}

icu::UnicodeString aliasOf(const QString& text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()),
                              int32_t(text.size()));
}

bool fitsIcu(const QString& text)
{
    return text.size() <= std::numeric_limits<int32_t>::max();
}

} // namespace

QString normalizedNFC(const QString& text)
{
    const icu::Normalizer2* normalizer = nfc();
    if (!normalizer || !fitsIcu(text)) {
        return text;
    }
    const icu::UnicodeString source = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    // Most texts are already NFC; the quick check spares a copy for them.
    const int32_t normalPrefix = normalizer->spanQuickCheckYes(source, status);
    if (U_FAILURE(status)) {
        return text;
    }
    if (normalPrefix == source.length()) {
        return text;
    }
    icu::UnicodeString normalized(source, 0, normalPrefix);
    normalizer->normalizeSecondAndAppend(normalized, source.tempSubString(normalPrefix), status);
    if (U_FAILURE(status)) {
        return text;
    }
    return QString(reinterpret_cast<const QChar*>(normalized.getBuffer()), normalized.length());
}

bool isNormalizedNFC(const QString& text)
{
    const icu::Normalizer2* normalizer = nfc();
    if (!normalizer || !fitsIcu(text)) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = normalizer->isNormalized(aliasOf(text), status);
    return U_SUCCESS(status) && normalized;
}

} // namespace olvane
