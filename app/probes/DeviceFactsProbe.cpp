// The device-facts records: which display names may leave the Mac.
#include "app/probes/DeviceFactsProbe.h"

#include <QStringView>

namespace olvane {
namespace {

constexpr std::uint32_t kUnknownVendor = 0xFFFFFFFF;

/// ICU's word characters (\w): letters, marks, decimal digits, connector punctuation, ZWNJ, ZWJ.
bool isWordCharacter(char32_t c)
{
    if (c == 0x200C || c == 0x200D) {
        return true;
    }
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_Letter:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

/// Whether the text holds an apostrophe (straight or U+2019), then "s", then a word's end.
bool hasPossessive(const QString& text)
{
    const QList<uint> scalars = text.toUcs4();
    for (qsizetype i = 0; i + 1 < scalars.size(); ++i) {
        if ((scalars[i] == u'\'' || scalars[i] == 0x2019) && scalars[i + 1] == u's' &&
            (i + 2 == scalars.size() || !isWordCharacter(scalars[i + 2]))) {
            return true;
        }
    }
    return false;
}

} // namespace

DeviceFactsCapabilities::~DeviceFactsCapabilities() = default;

std::optional<QString> DisplayInfo::shareableName(const std::optional<QString>& name, bool builtIn,
                                                  std::uint32_t vendor)
{
    if (!name || name->isEmpty()) {
        return std::nullopt;
    }
    if (builtIn) {
        return name;
    }
    if (vendor == 0 || vendor == kUnknownVendor || hasPossessive(*name)) {
        return std::nullopt;
    }
    return name;
}

} // namespace olvane
