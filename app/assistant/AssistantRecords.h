// The assistant's value records: availability, turns, errors, message needs, gate verdicts, notes.
#pragma once

#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/engine/RoutingDecision.h"
#include "base/async/Clock.h"
#include "base/core/Result.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <variant>

namespace olvane {

/// Whether the assistant can use a language model, and why not.
struct AssistantAvailability
{
    enum class UnavailableReason {
        deviceNotEligible,
        appleIntelligenceNotEnabled,
        modelNotReady,
        unsupported,
        noModel
    };

    /// Absent when available.
    std::optional<UnavailableReason> reason;

    static AssistantAvailability available() { return {}; }
    static AssistantAvailability unavailable(UnavailableReason why) { return {why}; }

    bool isAvailable() const { return !reason.has_value(); }
    /// The sentence shown to the person.
    QString userMessage() const;

    friend bool operator==(const AssistantAvailability&, const AssistantAvailability&) = default;
};

QString toString(AssistantAvailability::UnavailableReason reason);
std::optional<AssistantAvailability::UnavailableReason>
unavailableReasonFromString(const QString& raw);

/// One answer of the assistant.
struct AssistantTurn
{
    enum class Source { model, scripted };

    QString text;
    Source source = Source::scripted;
    /// The checks the answer rests on; absent when none ran.
    std::optional<DiagnosticsResult> result;
    /// Why the scripted path answered instead of the model.
    std::optional<QString> fallbackReason;

    friend bool operator==(const AssistantTurn&, const AssistantTurn&) = default;
};

QString toString(AssistantTurn::Source source);
std::optional<AssistantTurn::Source> turnSourceFromString(const QString& raw);

/// The assistant's own error. It has no user-facing text: callers map it.
struct AssistantError
{
    enum class Case { unavailable, generationFailed, generationFailedAfterChecks };

    Case case_ = Case::generationFailed;
    /// For `unavailable`.
    AssistantAvailability::UnavailableReason reason =
        AssistantAvailability::UnavailableReason::unsupported;
    /// For the generation failures: the kind of failure.
    QString text;
    /// For `generationFailedAfterChecks`: what the checks found.
    std::optional<DiagnosticsResult> result;

    static AssistantError unavailable(AssistantAvailability::UnavailableReason why);
    static AssistantError generationFailed(QString kind);
    static AssistantError generationFailedAfterChecks(QString kind, DiagnosticsResult checked);

    /// The case name and its payload in parentheses, a text payload in double quotes.
    QString description() const;

    friend bool operator==(const AssistantError&, const AssistantError&) = default;
};

/// Why an assistant operation failed: the assistant's own error, or another error (a cancellation,
/// the engine's failure, anything a callee reported).
struct AssistantFailure
{
    static constexpr QStringView kCancelled = u"cancelled";

    std::variant<AssistantError, Error> cause;

    AssistantFailure(AssistantError error)
        : cause(std::move(error))
    {}
    AssistantFailure(Error error)
        : cause(std::move(error))
    {}

    static AssistantFailure cancelled();
    bool isCancellation() const;
    const AssistantError* assistantError() const { return std::get_if<AssistantError>(&cause); }
    /// A printable description for the log: the assistant error's description, or the other
    /// error's code in the same form.
    QString description() const;

    friend bool operator==(const AssistantFailure&, const AssistantFailure&) = default;
};

/// A value or the reason there is none.
template <typename T>
class [[nodiscard]] AssistantResult
{
public:
    AssistantResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    AssistantResult(AssistantFailure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {}
    AssistantResult(AssistantError error)
        : m_state(std::in_place_index<1>, AssistantFailure(std::move(error)))
    {}
    AssistantResult(Error error)
        : m_state(std::in_place_index<1>, AssistantFailure(std::move(error)))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    const AssistantFailure& failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, AssistantFailure> m_state;
};

/// What a message needs before it is sent. Ordered: none < question < problem.
enum class MessageNeed { none = 0, question = 1, problem = 2 };

QString label(MessageNeed need);
std::optional<MessageNeed> messageNeedFromRaw(int raw);

/// The pre-send gate's verdict on a message.
struct GateDecision
{
    MessageNeed need = MessageNeed::none;
    RoutingDecision routing;

    /// A need of none keeps only the routing's source: no modules, "not a device problem".
    static GateDecision make(MessageNeed need, RoutingDecision routing);
    static GateDecision nothing(RoutingDecision::Source source);

    /// Whether the message warrants diagnostics.
    bool attaches() const { return need != MessageNeed::none && !routing.modules.isEmpty(); }

    friend bool operator==(const GateDecision&, const GateDecision&) = default;
};

/// What one local investigation found.
struct InvestigationNotes
{
    struct ToolCall
    {
        QString tool;
        QString argument;
        QString output;

        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };

    QString notes;
    /// In the order they completed.
    QList<ToolCall> calls;
    Duration duration{};

    friend bool operator==(const InvestigationNotes&, const InvestigationNotes&) = default;
};

} // namespace olvane
