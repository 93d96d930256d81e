// Decoding of the support service's reply and of the log-bundle state.
#include "app/platform/SupportRecords.h"

namespace olvane {

// Decodes the support service's replies and the log-bundle state from JSON. The overloads are told
// apart by their type_identity argument, because C++ cannot overload on the return type alone.
// Each passes on the reader's error when the value cannot be opened, and otherwise leaves the
// final result to finish.
Result<DiagnosticsRequest> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<DiagnosticsRequest>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    DiagnosticsRequest request;
    reader->optional("modules", request.modules);
    reader->optional("bundle", request.bundle);
    reader->optional("reason", request.reason);
    return reader->finish(std::move(request));
}

Result<SupportInvokeResponse> decodePlatformValue(const JsonValue& value,
                                                  std::type_identity<SupportInvokeResponse>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    SupportInvokeResponse response;
    // The session id and the reply text are required, while the two nested records below may be
    // missing and then stay empty optionals.
    reader->required("session_id", response.sessionId);
    reader->required("reply", response.reply);
    reader->optional("phish_check", response.phishCheck);
    reader->optional("diagnostics_request", response.diagnosticsRequest);
    return reader->finish(std::move(response));
}

Result<BundleState> decodePlatformValue(const JsonValue& value, std::type_identity<BundleState>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    BundleState state;
    // Both fields are required, and the status is kept as the text received, without checking it
    // against known words.
    reader->required("id", state.id);
    reader->required("status", state.status);
    return reader->finish(std::move(state));
}

} // namespace olvane
