// RecordJson: the platform's replies written from the app's own platform records, so the
// development platform answers in exactly the shapes the client reads.
#include "tools/devplatform/RecordJson.h"

#include "base/dates/Dates.h"

using Json = nlohmann::json;

namespace olvane::devplatform {

namespace {

// Turns the app's platform records into nlohmann JSON values, one toJson overload per record type.
// An overload builds an object from the fields a record must have, then adds its optional fields
// through put, or through putRecord for a nested record, so a key without a value is normally left
// out rather than sent as null. A few keys break that pattern and are written as null on purpose.
// The functions share no state and depend on no call order; strings pass through text as UTF-8,
// which the JSON library expects.
Json text(const QString& value)
{
    return value.toStdString();
}

// Required and optional date-times both end up here, so they share one form on the wire. The
// exception is due_by of a rule result, which is written as a bare date.
Json time(const QDateTime& value)
{
    return iso8601Fractional(value).toStdString();
}

// An unset value leaves the object untouched, so the reader sees no key at all. A string that is
// set but empty is still written, as "".
void put(Json& object, const char* key, const std::optional<QString>& value)
{
    if (value) {
        object[key] = text(*value);
    }
}

void put(Json& object, const char* key, const std::optional<QDateTime>& value)
{
    if (value) {
        object[key] = time(*value);
    }
}

// Takes the optionals whose value the JSON library can store directly. For strings and date-times
// the two plain overloads above win over this template, which is what routes them through text and
// time. The test is for presence, not truth: a set false or 0 is written.
template <typename T>
void put(Json& object, const char* key, const std::optional<T>& value)
{
    if (value) {
        object[key] = *value;
    }
}

// For an optional that holds a whole record: the matching toJson overload is picked by the
// record's type, and its object is nested under the key.
template <typename T>
void putRecord(Json& object, const char* key, const std::optional<T>& value)
{
    if (value) {
        object[key] = toJson(*value);
    }
}

Json texts(const QStringList& values)
{
    // Starts as an explicit array because a default Json is null: an empty list must come out as
    // [] and not as null.
    Json array = Json::array();
    for (const QString& value : values) {
        array.push_back(text(value));
    }
    return array;
}

} // namespace

Json toJson(const Company& company)
{
    Json j = {{"name", text(company.name)}};
    put(j, "tier", company.tier);
    return j;
}

Json toJson(const PlatformNotification& item)
{
    Json j = {{"id", text(item.id)},
              {"recipient_email", text(item.recipientEmail)},
              {"category", text(item.category)},
              {"subject", text(item.subject)},
              {"requires_approval", item.requiresApproval},
              {"created_at", time(item.createdAt)}};
    put(j, "requester_email", item.requesterEmail);
    put(j, "requester_name", item.requesterName);
    put(j, "body", item.body);
    put(j, "approval_action", item.approvalAction);
    put(j, "approval_status", item.approvalStatus);
    put(j, "read_at", item.readAt);
    put(j, "dismissed_at", item.dismissedAt);
    put(j, "decided_by_email", item.decidedByEmail);
    put(j, "decided_by_name", item.decidedByName);
    put(j, "decided_at", item.decidedAt);
    put(j, "purchase_approval_id", item.purchaseApprovalId);
    put(j, "offboard_request_id", item.offboardRequestId);
    put(j, "decided_on_its_request", item.decidedOnItsRequest);
    put(j, "decline_reason", item.declineReason);
    put(j, "link_kind", item.linkKind);
    put(j, "link_id", item.linkId);
    put(j, "link", item.link);
    put(j, "live_chat_id", item.liveChatId);
    return j;
}

Json toJson(const InboxCounts& counts)
{
    // Both counts are always written, so an empty inbox answers with zeros rather than with
    // missing keys.
    return {{"unread", counts.unread}, {"pending_approvals", counts.pendingApprovals}};
}

Json toJson(const PurchaseDecided& decided)
{
    Json j = {{"status", text(decided.status)}};
    if (decided.approverId) {
        // The approver is an object holding only its id, not a bare string, and the whole key is
        // absent when no approver is known.
        j["approver"] = {{"id", text(*decided.approverId)}};
    }
    // Three outcomes have to stay apart: no key when the record does not say who decided, null
    // when it says so but has no id, and the id otherwise. Using put here would merge the first
    // two.
    if (decided.saysWhoDecided) {
        j["decided_by_id"] = decided.decidedById ? text(*decided.decidedById) : Json(nullptr);
    }
    return j;
}

Json toJson(const PlatformAsset& asset)
{
    Json j = {{"id", text(asset.id)},
              {"company_id", text(asset.companyId)},
              {"asset_type", text(asset.assetType)},
              {"status", text(asset.status)},
              {"source_companion", asset.sourceCompanion},
              {"source_level", asset.sourceLevel},
              {"created_at", time(asset.createdAt)}};
    put(j, "employee_id", asset.employeeId);
    put(j, "serial_number", asset.serialNumber);
    put(j, "model_identifier", asset.modelIdentifier);
    put(j, "hostname", asset.hostname);
    put(j, "macos_version", asset.macosVersion);
    put(j, "product_family", asset.productFamily);
    put(j, "asset_tag", asset.assetTag);
    put(j, "macos_username", asset.macosUsername);
    put(j, "last_seen", asset.lastSeen);
    // Absent and false differ for these settings: a missing key means the value is not known,
    // while false is a reported answer.
    put(j, "mdm_enrolled", asset.mdmEnrolled);
    put(j, "firewall_enabled", asset.firewallEnabled);
    put(j, "filevault_enabled", asset.filevaultEnabled);
    put(j, "passcode_set", asset.passcodeSet);
    put(j, "biometrics_enrolled", asset.biometricsEnrolled);
    put(j, "ownership", asset.ownership);
    // The same holds for the measurements: a set reading of 0 is sent as 0, and only an unset one
    // is dropped.
    put(j, "cpu_percent", asset.cpuPercent);
    put(j, "cpu_cores", asset.cpuCores);
    put(j, "memory_used_gb", asset.memoryUsedGb);
    put(j, "memory_total_gb", asset.memoryTotalGb);
    put(j, "disk_used_gb", asset.diskUsedGb);
    put(j, "disk_total_gb", asset.diskTotalGb);
    return j;
}

Json toJson(const PlatformEmployee& employee)
{
    Json j = {{"id", text(employee.id)},
              {"reference_number", employee.referenceNumber},
              {"email", text(employee.email)},
              {"name", text(employee.name)},
              {"is_active", employee.isActive},
              {"google_synced", employee.googleSynced},
              {"created_at", time(employee.createdAt)}};
    put(j, "company_id", employee.companyId);
    put(j, "role", employee.role);
    put(j, "manager_email", employee.managerEmail);
    put(j, "org_unit", employee.orgUnit);
    put(j, "is_workspace_admin", employee.isWorkspaceAdmin);
    put(j, "mfa_enforced", employee.mfaEnforced);
    put(j, "mfa_enrolled", employee.mfaEnrolled);
    put(j, "google_last_login_at", employee.googleLastLoginAt);
    put(j, "photo_url", employee.photoUrl);
    return j;
}

Json toJson(const PlatformRegisteredDevice& device)
{
    Json j = {{"id", text(device.id)},
              {"company_id", text(device.companyId)},
              {"employee_email", text(device.employeeEmail)},
              {"status", text(device.status)},
              {"requested_at", time(device.requestedAt)}};
    put(j, "hostname", device.hostname);
    put(j, "serial", device.serial);
    put(j, "model", device.model);
    put(j, "macos_version", device.macosVersion);
    put(j, "asset_id", device.assetId);
    put(j, "platform", device.platform);
    return j;
}

Json toJson(const PlatformMyResult& result)
{
    Json j = {{"rule_id", text(result.ruleId)},
              {"title", text(result.title)},
              {"status", text(result.status)},
              {"exception", result.exception}};
    put(j, "reason", result.reason);
    // Only the day is sent, and it is the day in UTC. A due time of 00:30 on 10 March at UTC+2 is
    // 22:30 on 9 March in UTC, so the text ends in 03-09. Without the conversion the day would
    // depend on the time zone the value carries.
    if (result.dueBy) {
        j["due_by"] = result.dueBy->toUTC().date().toString(Qt::ISODate).toStdString();
    }
    return j;
}

Json toJson(const PlatformMyDevice& device)
{
    // The results are nested as an array, each written by the overload for a single result above.
    return {{"asset_id", text(device.assetId)}, {"results", toJsonArray(device.results)}};
}

Json toJson(const PlatformLiveChatCall& call)
{
    // The status is an enum here, so toString gives its wire word before text converts it; the
    // chat status and the message's author kind work the same way.
    Json j = {{"id", text(call.id)},
              {"status", text(toString(call.status))},
              {"phone_number", text(call.phoneNumber)},
              {"engineer_name", text(call.engineerName)},
              {"asked_at", time(call.askedAt)}};
    put(j, "runs_out_at", call.runsOutAt);
    put(j, "connected_at", call.connectedAt);
    put(j, "calls_from", call.callsFrom);
    return j;
}

Json toJson(const PlatformLiveChat& chat)
{
    Json j = {{"id", text(chat.id)}, {"status", text(toString(chat.status))}};
    put(j, "engineer_name", chat.engineerName);
    put(j, "session_id", chat.sessionId);
    // A chat without a call has no "call" key; with one, the key holds the full call object.
    putRecord(j, "call", chat.call);
    return j;
}

Json toJson(const PlatformLiveChatMessage& message)
{
    Json j = {{"id", text(message.id)},
              {"seq", message.seq},
              {"author_kind", text(toString(message.authorKind))},
              {"body", text(message.body)},
              {"created_at", time(message.createdAt)},
              {"is_mine", message.isMine}};
    put(j, "author_name", message.authorName);
    put(j, "client_message_id", message.clientMessageId);
    return j;
}

Json toJson(const PlatformConversation& conversation)
{
    Json j = {{"session_id", text(conversation.sessionId)},
              {"created_at", time(conversation.createdAt)},
              {"updated_at", time(conversation.updatedAt)}};
    put(j, "title", conversation.title);
    // A conversation that is not archived has no archived_at key, unlike closed_at below, which is
    // null when unset.
    put(j, "archived_at", conversation.archivedAt);
    putRecord(j, "live_chat", conversation.liveChat);
    // This platform closes conversations, so it always says whether one is closed.
    j["closed_at"] = conversation.closedAt ? time(*conversation.closedAt) : Json(nullptr);
    return j;
}

Json toJson(const PlatformChatMessage& message)
{
    Json j = {{"role", text(message.role)}, {"text", text(message.text)}};
    put(j, "at", message.at);
    return j;
}

Json toJson(const PlatformChatHistory& history)
{
    Json j = {{"messages", toJsonArray(history.messages)}, {"available", history.available}};
    put(j, "session_id", history.sessionId);
    putRecord(j, "live_chat", history.liveChat);
    return j;
}

Json toJson(const PlatformChatRatingState& state)
{
    // No rating is an explicit null under "rating", so the key is there in either case.
    if (!state.rating) {
        return {{"rating", nullptr}};
    }
    // Must start as an object: if none of the three fields is set the rating is then {}, which
    // stays distinct from the null that means no rating.
    Json rating = Json::object();
    put(rating, "stars", state.rating->stars);
    put(rating, "comment", state.rating->comment);
    put(rating, "skipped", state.rating->skipped);
    return {{"rating", rating}};
}

Json toJson(const DiagnosticsRequest& request)
{
    // A request with nothing set is written as {}, so it still shows up as a request when nested
    // in a support reply.
    Json j = Json::object();
    // A list that is set but empty gives "modules": [], while an unset one gives no key. The list
    // needs texts because its elements are Qt strings.
    if (request.modules) {
        j["modules"] = texts(*request.modules);
    }
    put(j, "bundle", request.bundle);
    put(j, "reason", request.reason);
    return j;
}

Json toJson(const SupportInvokeResponse& response)
{
    Json j = {{"session_id", text(response.sessionId)}, {"reply", text(response.reply)}};
    // The key appears only when the reply asks for diagnostics, so its presence alone carries that
    // fact, even if the request inside is {}.
    putRecord(j, "diagnostics_request", response.diagnosticsRequest);
    return j;
}

Json toJson(const BundleState& state)
{
    return {{"id", text(state.id)}, {"status", text(state.status)}};
}

Json toJson(const Answer& answer)
{
    Json j = Json::object();
    // The key is always written, with null for an answer that has no thumbnail, instead of being
    // left out as put would do.
    j["thumbnail_url"] = answer.thumbnailURL ? text(*answer.thumbnailURL) : Json(nullptr);
    return j;
}

} // namespace olvane::devplatform
