// The support service's reply and the diagnostics it may ask for, and the log-bundle records.
#pragma once

#include "app/platform/LiveChatRecords.h"
#include "app/platform/PlatformDecoder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace olvane {

/// The support service asks the app to run checks or to collect a log bundle.
struct DiagnosticsRequest
{
    std::optional<QStringList> modules;
    std::optional<QString> bundle;
    std::optional<QString> reason;

    friend bool operator==(const DiagnosticsRequest&, const DiagnosticsRequest&) = default;
};

/// The reply of POST /support/invoke. Its phishing check reads dates by the platform date rule.
struct SupportInvokeResponse
{
    QString sessionId;
    QString reply;
    std::optional<PlatformPhishCheck> phishCheck;
    std::optional<DiagnosticsRequest> diagnosticsRequest;

    friend bool operator==(const SupportInvokeResponse&, const SupportInvokeResponse&) = default;
};

Result<DiagnosticsRequest> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<DiagnosticsRequest>);
Result<SupportInvokeResponse> decodePlatformValue(const JsonValue& value,
                                                  std::type_identity<SupportInvokeResponse>);

/// The platform's pre-signed upload slot for one log bundle: where the zip goes and the headers
/// that must come with it, in the order given.
struct BundleUploadSlot
{
    QUrl uploadURL;
    QList<std::pair<QString, QString>> uploadHeaders;

    friend bool operator==(const BundleUploadSlot&, const BundleUploadSlot&) = default;
};

/// The platform's state of one log bundle.
struct BundleState
{
    QString id;
    QString status;

    friend bool operator==(const BundleState&, const BundleState&) = default;
};

Result<BundleState> decodePlatformValue(const JsonValue& value, std::type_identity<BundleState>);

} // namespace olvane
