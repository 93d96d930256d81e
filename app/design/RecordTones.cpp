// The badges that show platform records.
#include "app/design/RecordTones.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Turns an approval state into the text and tone of its badge, and gives nothing when there is no
// state, so callers must check before drawing. Only an approval still waiting gets coral;
// declined, withdrawn and lapsed share a tone and differ in text alone.
std::optional<ApprovalStateLabel> approvalStateLabel(std::optional<ApprovalState> state)
{
    if (!state) {
        return std::nullopt;
    }
    switch (*state) {
    case ApprovalState::awaiting:
    case ApprovalState::awaitingOnRequest:
        return ApprovalStateLabel{u"Awaiting your approval"_s, OVNTone::coral};
    case ApprovalState::approved:
        return ApprovalStateLabel{u"Approved"_s, OVNTone::ok};
    case ApprovalState::declined:
        return ApprovalStateLabel{u"Declined"_s, OVNTone::neutral};
    case ApprovalState::withdrawn:
        return ApprovalStateLabel{u"Withdrawn"_s, OVNTone::neutral};
    case ApprovalState::lapsed:
        return ApprovalStateLabel{u"Lapsed"_s, OVNTone::neutral};
    }
    return std::nullopt;
}

} // namespace olvane
