// The compliance switch: read from check-in replies and stored as JSON.
#include "agent/compliance/ComplianceSwitch.h"

#include "base/json/JsonReader.h"

namespace olvane::agent {

ComplianceSwitch ComplianceSwitch::fromReply(int status, const QByteArray& body)
{
    if (status != 200) {
        return {};
    }
    const auto document = parseJson(body);
    if (!document || !document->is_object()) {
        return {};
    }
    const auto member = document->find("compliance_active");
    // 0, 1, "true" and null are not the decision: only a JSON boolean proper is.
    if (member == document->end() || !member->is_boolean()) {
        return {};
    }
    return {member->get<bool>()};
}

QByteArray ComplianceSwitch::toJson() const
{
    if (!active) {
        return QByteArrayLiteral("{}");
    }
    return *active ? QByteArrayLiteral("{\"active\":true}")
                   : QByteArrayLiteral("{\"active\":false}");
}

Result<ComplianceSwitch> ComplianceSwitch::fromJson(const QByteArray& bytes)
{
    const auto document = parseJson(bytes);
    if (!document) {
        return document.error();
    }
    const auto object = JsonObjectReader::from(*document);
    if (!object) {
        return object.error();
    }
    const auto active = object->optionalBool("active");
    if (!active) {
        return active.error();
    }
    return ComplianceSwitch{*active};
}

} // namespace olvane::agent
