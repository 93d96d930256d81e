// ComplianceSwitch: the platform's last word on whether compliance checks run on this computer.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>

#include <optional>

namespace olvane::agent {

struct ComplianceSwitch
{
    static constexpr char kFileName[] = "compliance-switch.json";

    /// Absent until the platform has said; absent counts as off.
    std::optional<bool> active;

    /// Only an explicit true lets checks run or re-checks be queued.
    bool isOn() const { return active == true; }

    /// The decision a check-in reply states: only status 200 with a JSON object whose
    /// "compliance_active" is a JSON boolean; anything else gives an absent value.
    static ComplianceSwitch fromReply(int status, const QByteArray& body);

    /// {"active":true}, or {} when absent.
    QByteArray toJson() const;
    /// A missing or null "active" gives absent; another type fails.
    static Result<ComplianceSwitch> fromJson(const QByteArray& bytes);

    friend bool operator==(const ComplianceSwitch&, const ComplianceSwitch&) = default;
};

} // namespace olvane::agent
