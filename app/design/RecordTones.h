// The badges that show platform records: their texts and tones, kept on the screens' side.
#pragma once

#include "app/design/OVNTone.h"
#include "app/platform/InboxRecords.h"

#include <QString>

#include <optional>

namespace olvane {

/// The label and tone of an approval state's badge.
struct ApprovalStateLabel
{
    QString label;
    OVNTone tone = OVNTone::neutral;

    friend bool operator==(const ApprovalStateLabel&, const ApprovalStateLabel&) = default;
};

std::optional<ApprovalStateLabel> approvalStateLabel(std::optional<ApprovalState> state);

} // namespace olvane
