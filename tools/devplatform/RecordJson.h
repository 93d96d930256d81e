// RecordJson: the platform's replies written from the app's own platform records, so the
// development platform answers in exactly the shapes the client reads.
#pragma once

#include "app/platform/ChatRecords.h"
#include "app/platform/CompanyRecords.h"
#include "app/platform/InboxRecords.h"
#include "app/platform/LiveChatRecords.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/platform/ProfileRecords.h"
#include "app/platform/SupportRecords.h"

#include <nlohmann/json.hpp>

namespace olvane::devplatform {

// Keys as the platform sends them; absent optional fields are left out; times in the
// fractional ISO 8601 form.
nlohmann::json toJson(const Company& company);
nlohmann::json toJson(const PlatformNotification& item);
nlohmann::json toJson(const InboxCounts& counts);
nlohmann::json toJson(const PurchaseDecided& decided);
nlohmann::json toJson(const PlatformAsset& asset);
nlohmann::json toJson(const PlatformEmployee& employee);
nlohmann::json toJson(const PlatformRegisteredDevice& device);
nlohmann::json toJson(const PlatformMyResult& result);
nlohmann::json toJson(const PlatformMyDevice& device);
nlohmann::json toJson(const PlatformLiveChatCall& call);
nlohmann::json toJson(const PlatformLiveChat& chat);
nlohmann::json toJson(const PlatformLiveChatMessage& message);
nlohmann::json toJson(const PlatformConversation& conversation);
nlohmann::json toJson(const PlatformChatMessage& message);
nlohmann::json toJson(const PlatformChatHistory& history);
nlohmann::json toJson(const PlatformChatRatingState& state);
nlohmann::json toJson(const DiagnosticsRequest& request);
nlohmann::json toJson(const SupportInvokeResponse& response);
nlohmann::json toJson(const BundleState& state);
nlohmann::json toJson(const Answer& answer);

/// A list of records as a JSON array.
template <typename T>
nlohmann::json toJsonArray(const std::vector<T>& records)
{
    nlohmann::json array = nlohmann::json::array();
    for (const T& record : records) {
        array.push_back(toJson(record));
    }
    return array;
}

} // namespace olvane::devplatform
