// Tests of the badges that show platform records.
#include "app/design/RecordTones.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(RecordTones, ApprovalLabels)
{
    using A = ApprovalState;
    // Both awaiting states share one label and the coral tone, while declined, withdrawn and
    // lapsed differ only in their text. The last row has no state and must give no label at all,
    // rather than an empty one.
    const std::pair<std::optional<A>, std::optional<ApprovalStateLabel>> cases[] = {
        {A::awaiting, ApprovalStateLabel{u"Awaiting your approval"_s, OVNTone::coral}},
        {A::awaitingOnRequest, ApprovalStateLabel{u"Awaiting your approval"_s, OVNTone::coral}},
        {A::approved, ApprovalStateLabel{u"Approved"_s, OVNTone::ok}},
        {A::declined, ApprovalStateLabel{u"Declined"_s, OVNTone::neutral}},
        {A::withdrawn, ApprovalStateLabel{u"Withdrawn"_s, OVNTone::neutral}},
        {A::lapsed, ApprovalStateLabel{u"Lapsed"_s, OVNTone::neutral}},
        {std::nullopt, std::nullopt},
    };
    // Text and tone are compared together, so a right word in a wrong tone fails too.
    for (const auto& [state, label] : cases) {
        EXPECT_EQ(approvalStateLabel(state), label);
    }
}

} // namespace
} // namespace olvane
