// The assistant's value records.
#include "app/assistant/AssistantRecords.h"

#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Converts the assistant's enums to text and back, and builds its error, failure and gate values.
// The name arrays are indexed by enum value in both directions, so their order must follow the
// enum declarations, and a new enumerator needs its entry at the same position. Errors carry their
// kind in case_, and the factories fill in just the fields that belong to that kind, which
// description() and the coordinator then rely on.
constexpr std::array kReasonNames = {u"deviceNotEligible", u"appleIntelligenceNotEnabled",
                                     u"modelNotReady", u"unsupported", u"noModel"};
constexpr std::array kTurnSourceNames = {u"model", u"scripted"};
// The number of entries must agree with the upper bound tested in messageNeedFromRaw().
constexpr std::array kNeedLabels = {u"none", u"question", u"problem"};

template <typename Enum, std::size_t N>
std::optional<Enum> fromNames(const std::array<const char16_t*, N>& names, const QString& raw)
{
    for (std::size_t i = 0; i < N; ++i) {
        // The match is exact, including case: "modelNotReady" is found at index 2 and becomes the
        // enumerator with value 2, while "ModelNotReady" runs through the loop and gives nothing.
        if (raw == QStringView(names[i])) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

} // namespace

QString AssistantAvailability::userMessage() const
{
    // An absent reason is read as the model being available.
    if (!reason) {
        return u"Using on-device AI. Nothing leaves this computer."_s;
    }
    switch (*reason) {
    case UnavailableReason::appleIntelligenceNotEnabled:
        return u"On-device AI is off on this computer, so you'll get step-by-step help instead."_s;
    case UnavailableReason::modelNotReady:
        return u"On-device AI is still getting ready, so you'll get step-by-step help for "
               u"now."_s;
    // These reasons share the general sentence after the switch. They are listed instead of using
    // a default label, so a compiler that checks enum switches can point out a new reason.
    case UnavailableReason::deviceNotEligible:
    case UnavailableReason::unsupported:
    case UnavailableReason::noModel:
        break;
    }
    return u"You'll get step-by-step help on this computer."_s;
}

QString toString(AssistantAvailability::UnavailableReason reason)
{
    // The index is not range-checked, so the argument must be a declared enumerator.
    return QString::fromUtf16(kReasonNames[std::size_t(reason)]);
}

std::optional<AssistantAvailability::UnavailableReason>
unavailableReasonFromString(const QString& raw)
{
    return fromNames<AssistantAvailability::UnavailableReason>(kReasonNames, raw);
}

QString toString(AssistantTurn::Source source)
{
    return QString::fromUtf16(kTurnSourceNames[std::size_t(source)]);
}

std::optional<AssistantTurn::Source> turnSourceFromString(const QString& raw)
{
    return fromNames<AssistantTurn::Source>(kTurnSourceNames, raw);
}

AssistantError AssistantError::unavailable(AssistantAvailability::UnavailableReason why)
{
    AssistantError error;
    error.case_ = Case::unavailable;
    error.reason = why;
    return error;
}

AssistantError AssistantError::generationFailed(QString kind)
{
    AssistantError error;
    error.case_ = Case::generationFailed;
    error.text = std::move(kind);
    return error;
}

AssistantError AssistantError::generationFailedAfterChecks(QString kind, DiagnosticsResult checked)
{
    AssistantError error;
    error.case_ = Case::generationFailedAfterChecks;
    error.text = std::move(kind);
    // respondThrough() narrates from this result instead of running the checks again.
    error.result = std::move(checked);
    return error;
}

QString AssistantError::description() const
{
    switch (case_) {
    case Case::unavailable:
        return u"unavailable("_s + toString(reason) + u')';
    case Case::generationFailed:
        return u"generationFailed(\""_s + text + u"\")"_s;
    case Case::generationFailedAfterChecks:
        // The word "result" stands in for the findings, whose contents are left out of the text.
        return u"generationFailedAfterChecks(\""_s + text + u"\", result)"_s;
    }
    return {};
}

AssistantFailure AssistantFailure::cancelled()
{
    // isCancellation() recognises this failure by its code alone, so the message can be reworded
    // freely.
    return AssistantFailure(Error{kCancelled.toString(), u"The operation was cancelled."_s});
}

bool AssistantFailure::isCancellation() const
{
    // Null when the cause is an AssistantError, which therefore never counts as a cancellation.
    const auto* error = std::get_if<Error>(&cause);
    return error && error->code == kCancelled;
}

QString AssistantFailure::description() const
{
    if (const auto* error = assistantError()) {
        return error->description();
    }
    // Only the code: messages of other errors may quote what the person wrote.
    return u"error(\""_s + std::get<Error>(cause).code + u"\")"_s;
}

QString label(MessageNeed need)
{
    return QString::fromUtf16(kNeedLabels[std::size_t(need)]);
}

std::optional<MessageNeed> messageNeedFromRaw(int raw)
{
    // A cast alone would accept any number, so the range is tested first: 0 and 2 convert, -1 and
    // 3 give nothing.
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<MessageNeed>(raw);
}

GateDecision GateDecision::make(MessageNeed need, RoutingDecision routing)
{
    // When nothing is needed, the routing passed in is discarded and only its source is kept, so a
    // router's proposal cannot slip through the gate.
    if (need == MessageNeed::none) {
        return GateDecision{need, RoutingDecision::none(routing.source)};
    }
    return GateDecision{need, std::move(routing)};
}

GateDecision GateDecision::nothing(RoutingDecision::Source source)
{
    // The same value make() gives for a need of none, for callers that have a source but no
    // routing.
    return GateDecision{MessageNeed::none, RoutingDecision::none(source)};
}

} // namespace olvane
