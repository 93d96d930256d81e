// LanguageModel: the operating system's on-device language model, its sessions, tools and errors.
#pragma once

#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace olvane {

/// The model's own generation errors; `unknown` stands for cases this build does not know.
enum class GenerationErrorCase {
    exceededContextWindowSize,
    assetsUnavailable,
    guardrailViolation,
    unsupportedGuide,
    unsupportedLanguageOrLocale,
    decodingFailure,
    rateLimited,
    concurrentRequests,
    refusal,
    unknown
};

struct GenerationError
{
    GenerationErrorCase errorCase = GenerationErrorCase::unknown;
    QString debugDescription;

    friend bool operator==(const GenerationError&, const GenerationError&) = default;
};

/// Why a request failed: the model's generation error, or another error (a tool's failure, or a
/// cancellation, code "cancelled").
struct LanguageModelFailure
{
    std::variant<GenerationError, Error> cause;

    const GenerationError* generationError() const { return std::get_if<GenerationError>(&cause); }
    const Error* otherError() const { return std::get_if<Error>(&cause); }

    friend bool operator==(const LanguageModelFailure&, const LanguageModelFailure&) = default;
};

template <typename T>
class [[nodiscard]] LanguageModelResult
{
public:
    LanguageModelResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    LanguageModelResult(GenerationError error)
        : m_state(std::in_place_index<1>, LanguageModelFailure{std::move(error)})
    {}
    LanguageModelResult(Error error)
        : m_state(std::in_place_index<1>, LanguageModelFailure{std::move(error)})
    {}
    LanguageModelResult(LanguageModelFailure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_state); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const LanguageModelFailure& failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, LanguageModelFailure> m_state;
};

/// A structured-output schema (guided generation): fields generated in order, each with the guide
/// text the model receives. An enumeration admits exactly its values.
struct GenerationSchema
{
    struct Field
    {
        enum class Kind { boolean, string, enumeration, enumerationList };
        QString name;
        Kind kind = Kind::string;
        /// For enumerations: the type's name and its raw values in case order.
        QString typeName;
        QStringList values;
        QString guide;

        friend bool operator==(const Field&, const Field&) = default;
    };

    QString name;
    QList<Field> fields;

    friend bool operator==(const GenerationSchema&, const GenerationSchema&) = default;
};

/// Generated content, read by field name.
struct GeneratedContent
{
    using Value = std::variant<bool, QString, QStringList>;
    QMap<QString, Value> fields;

    std::optional<bool> boolean(const QString& name) const;
    std::optional<QString> string(const QString& name) const;
    std::optional<QStringList> strings(const QString& name) const;

    friend bool operator==(const GeneratedContent&, const GeneratedContent&) = default;
};

/// Checks content against its schema as the framework's decoding does: a missing field or a value
/// of the wrong kind fails, and so does an enumeration value outside its list, with the debug
/// description `Unexpected rawValue "<value>" for <type>`.
std::optional<GenerationError> validate(const GeneratedContent& content,
                                        const GenerationSchema& schema);

struct GenerationOptions
{
    /// Absent: the framework's default.
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;

    friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

/// A tool the model may call while it answers a text request. The session decodes the model's
/// arguments against `arguments()` before calling; a failure of `call` fails the request.
class LanguageModelTool
{
public:
    virtual ~LanguageModelTool() = default;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual GenerationSchema arguments() const = 0;
    virtual QCoro::Task<Result<QString>> call(GeneratedContent arguments,
                                              CancellationToken cancel) = 0;
};

/// One conversation with the model; the app makes a fresh one for every request.
class LanguageModelSession
{
public:
    virtual ~LanguageModelSession() = default;
    /// One request answered with content of the schema.
    virtual QCoro::Task<LanguageModelResult<GeneratedContent>>
    respondGenerating(QString prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                      GenerationOptions options, CancellationToken cancel) = 0;
    /// One request answered with text; the model may call the session's tools, several at once.
    virtual QCoro::Task<LanguageModelResult<QString>>
    respond(QString prompt, GenerationOptions options, CancellationToken cancel) = 0;
    virtual void prewarm(std::optional<QString> promptPrefix) = 0;
};

/// The system's on-device model.
class LanguageModel
{
public:
    enum class Availability {
        available,
        deviceNotEligible,
        appleIntelligenceNotEnabled,
        modelNotReady,
        /// Unavailable for a reason this build does not know.
        otherReason
    };

    virtual ~LanguageModel() = default;
    /// Whether this computer has the framework at all.
    virtual bool isPresent() const = 0;
    virtual Availability availability() const = 0;
    virtual std::shared_ptr<LanguageModelSession>
    makeSession(QList<std::shared_ptr<LanguageModelTool>> tools, QString instructions) = 0;

    /// This computer's model. Debian has no on-device model: it is absent and unavailable, so the
    /// app answers with the scripted assistant.
    static std::shared_ptr<LanguageModel> system();
};

} // namespace olvane
