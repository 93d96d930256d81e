// One compliance row of this Mac, its category, status and the standards it belongs to.
#include "app/monitoring/ComplianceCheck.h"

#include <array>
#include <cstddef>

namespace olvane {

namespace {

constexpr std::array<QStringView, 6> kStandardKeys = {
    u"cyber_essentials", u"cyber_essentials_plus", u"iso_27001", u"soc2", u"nist_csf", u"hipaa",
};

} // namespace

QString toString(ComplianceStandard standard)
{
    return kStandardKeys[std::size_t(standard)].toString();
}

std::optional<ComplianceStandard> complianceStandardFromString(const QString& key)
{
    for (std::size_t i = 0; i < kStandardKeys.size(); ++i) {
        if (key == kStandardKeys[i]) {
            return static_cast<ComplianceStandard>(i);
        }
    }
    return std::nullopt;
}

} // namespace olvane
