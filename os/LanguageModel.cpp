// Reading generated content, schema checks, and this computer's model (absent).
#include "os/LanguageModel.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Gives typed access to the fields of generated content, checks that content against a schema, and
// supplies the language model for this computer. The accessors share one lookup that returns
// nothing both for a missing field and for one holding another type, and validate builds on them.
// The model reports itself as not present, and its sessions answer each request with an error
// value, so callers need no separate path for a null model.
template <typename T>
std::optional<T> fieldOf(const QMap<QString, GeneratedContent::Value>& fields, const QString& name)
{
    const auto it = fields.constFind(name);
    if (it == fields.cend()) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(&it.value())) {
        return *value;
    }
    return std::nullopt;
}

GenerationError decodingFailure(QString description)
{
    return GenerationError{GenerationErrorCase::decodingFailure, std::move(description)};
}

GenerationError unexpected(const QString& value, const QString& typeName)
{
    // For the value blue and the type Color this reads: Unexpected rawValue "blue" for Color.
    return decodingFailure(u"Unexpected rawValue \""_s + value + u"\" for "_s + typeName);
}

/// A model on a computer without the framework.
class AbsentLanguageModel final : public LanguageModel
{
public:
    bool isPresent() const override { return false; }
    Availability availability() const override { return Availability::otherReason; }
    std::shared_ptr<LanguageModelSession> makeSession(QList<std::shared_ptr<LanguageModelTool>>,
                                                      QString) override
    {
        // The tools and instructions passed in are dropped, as no request gets far enough to use
        // them.
        return std::make_shared<AbsentSession>();
    }

private:
    /// Every request fails the way an unavailable model's requests do.
    class AbsentSession final : public LanguageModelSession
    {
    public:
        // The error is co_returned as the task's result, not thrown. The prompt, schema, options
        // and cancellation token are all ignored, so a cancelled request reports the same error.
        QCoro::Task<LanguageModelResult<GeneratedContent>>
        respondGenerating(QString, GenerationSchema, bool, GenerationOptions,
                          CancellationToken) override
        {
            co_return GenerationError{GenerationErrorCase::assetsUnavailable,
                                      u"no on-device model on this computer"_s};
        }
        QCoro::Task<LanguageModelResult<QString>> respond(QString, GenerationOptions,
                                                          CancellationToken) override
        {
            co_return GenerationError{GenerationErrorCase::assetsUnavailable,
                                      u"no on-device model on this computer"_s};
        }
        void prewarm(std::optional<QString>) override {}
    };
};

} // namespace

std::optional<bool> GeneratedContent::boolean(const QString& name) const
{
    return fieldOf<bool>(fields, name);
}

std::optional<QString> GeneratedContent::string(const QString& name) const
{
    return fieldOf<QString>(fields, name);
}

std::optional<QStringList> GeneratedContent::strings(const QString& name) const
{
    return fieldOf<QStringList>(fields, name);
}

// The result is the problem, so nothing means the content fits. Checking stops at the first bad
// field in schema order, and content fields the schema does not name are not looked at.
std::optional<GenerationError> validate(const GeneratedContent& content,
                                        const GenerationSchema& schema)
{
    using Kind = GenerationSchema::Field::Kind;
    for (const GenerationSchema::Field& field : schema.fields) {
        const QString missing =
            u"Missing or mistyped field \""_s + field.name + u"\" of "_s + schema.name;
        switch (field.kind) {
        case Kind::boolean:
            // Tests whether the optional holds a value, not the boolean itself: a field that is
            // false passes.
            if (!content.boolean(field.name)) {
                return decodingFailure(missing);
            }
            break;
        case Kind::string:
            // An empty string passes too; only absence or another type fails.
            if (!content.string(field.name)) {
                return decodingFailure(missing);
            }
            break;
        case Kind::enumeration: {
            const std::optional<QString> value = content.string(field.name);
            if (!value) {
                return decodingFailure(missing);
            }
            // The field exists with the right type here, so the message names the offending value
            // and its type instead of a missing field.
            if (!field.values.contains(*value)) {
                return unexpected(*value, field.typeName);
            }
            break;
        }
        case Kind::enumerationList: {
            const std::optional<QStringList> values = content.strings(field.name);
            if (!values) {
                return decodingFailure(missing);
            }
            // An empty list passes, and one value outside the allowed set rejects the whole list.
            for (const QString& value : *values) {
                if (!field.values.contains(value)) {
                    return unexpected(value, field.typeName);
                }
            }
            break;
        }
        }
    }
    return std::nullopt;
}

std::shared_ptr<LanguageModel> LanguageModel::system()
{
    // Built on the first call, which C++ makes safe across threads, and then shared by all
    // callers. The model has no data members, so sharing it couples nobody.
    static const std::shared_ptr<LanguageModel> model = std::make_shared<AbsentLanguageModel>();
    return model;
}

} // namespace olvane
