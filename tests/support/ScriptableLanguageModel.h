// ScriptableLanguageModel: an on-device model whose answers, tool calls, errors and delays a test
// writes, on virtual time.
#pragma once

#include "base/async/AwaitAll.h"
#include "os/LanguageModel.h"
#include "tests/support/FakeClock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace olvane::test {

/// Each request takes the next scripted answer. A text request first runs the answer's tool
/// rounds (the calls of one round at once, arguments checked against the tool's schema as the
/// framework does), then waits `takes`, then fails or answers. Every request is recorded.
class ScriptableLanguageModel final : public LanguageModel
{
public:
    // One call the model makes during a text request. `tool` is looked up by name among the
    // session's tools, and `arguments` must pass that tool's schema before the call is made.
    struct ToolCall
    {
        QString tool;
        GeneratedContent arguments;
    };

    // A structured request uses `takes`, `failure` and `content` and ignores the rest; a text
    // request uses `toolRounds`, `takes`, `failure` and `text`. A set `failure` wins over the
    // content or text. A default Answer gives a text request an empty string without delay.
    struct Answer
    {
        QList<QList<ToolCall>> toolRounds;
        Duration takes{};
        GeneratedContent content;
        QString text;
        std::optional<LanguageModelFailure> failure;
    };

    // Filled when the request is made, before its answer is taken, so a request that is later
    // cancelled or fails is listed too. `toolOutputs` starts empty and grows as the tool rounds
    // finish.
    struct Request
    {
        QString instructions;
        QStringList tools;
        QString prompt;
        // Empty for a text request, which is how a test tells the two kinds apart.
        std::optional<GenerationSchema> schema;
        bool includeSchemaInPrompt = false;
        GenerationOptions options;
        /// What the tools returned, round by round in call order; a failed call as "ERROR <code>".
        QStringList toolOutputs;
    };

    // Shared between the model, its sessions and their running requests, so a request still
    // waiting can go on after its session, or the model, is gone.
    struct Script
    {
        // Not owned. It is used when an answer has a positive `takes`, and must then outlive the
        // wait.
        FakeClock* clock = nullptr;
        QList<Answer> answers;
        QList<Request> requests;
        // Weak, so this list keeps no session alive and a test can see whether the code under test
        // has let one go.
        QList<std::weak_ptr<LanguageModelSession>> sessions;
        // One entry for each prewarm call: a session prewarmed twice is listed twice.
        QList<std::weak_ptr<LanguageModelSession>> prewarmed;
    };

    explicit ScriptableLanguageModel(FakeClock* clock)
        : script(std::make_shared<Script>())
    {
        script->clock = clock;
    }

    bool present = true;
    Availability available = Availability::available;
    std::shared_ptr<Script> script;

    // The queue belongs to the model, not to a session: requests from different sessions draw from
    // the same list, first in, first out.
    void answer(Answer next) { script->answers.append(std::move(next)); }
    const QList<Request>& requests() const { return script->requests; }

    bool isPresent() const override { return present; }
    Availability availability() const override { return available; }
    // Makes a session whatever `present` and `available` say; those two only feed the getters
    // above.
    std::shared_ptr<LanguageModelSession>
    makeSession(QList<std::shared_ptr<LanguageModelTool>> tools, QString instructions) override
    {
        auto session = std::make_shared<Session>(script, std::move(tools), std::move(instructions));
        script->sessions.append(session);
        return session;
    }

private:
    class Session final : public LanguageModelSession, public std::enable_shared_from_this<Session>
    {
    public:
        Session(std::shared_ptr<Script> script, QList<std::shared_ptr<LanguageModelTool>> tools,
                QString instructions)
            : m_script(std::move(script))
            , m_tools(std::move(tools))
            , m_instructions(std::move(instructions))
        {}

        // The schema is copied into the record first and moved into the coroutine afterwards; the
        // other order would record a moved-from schema. The coroutine is static and gets the
        // script itself, so it does not depend on this session while it is suspended.
        QCoro::Task<LanguageModelResult<GeneratedContent>>
        respondGenerating(QString prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                          GenerationOptions options, CancellationToken cancel) override
        {
            const qsizetype index = record(prompt, schema, includeSchemaInPrompt, options);
            return structured(m_script, index, std::move(schema), std::move(cancel));
        }

        QCoro::Task<LanguageModelResult<QString>> respond(QString prompt, GenerationOptions options,
                                                          CancellationToken cancel) override
        {
            const qsizetype index = record(prompt, std::nullopt, false, options);
            return text(m_script, m_tools, index, std::move(cancel));
        }

        void prewarm(std::optional<QString>) override
        {
            // Works because makeSession creates the session through make_shared; without a shared
            // owner the weak pointer would be empty.
            m_script->prewarmed.append(weak_from_this());
        }

    private:
        // Returns the position of the new entry rather than a reference, since requests made while
        // this one is suspended may move the list's storage. The position stays right as long as
        // entries are only appended.
        qsizetype record(const QString& prompt, std::optional<GenerationSchema> schema,
                         bool includeSchemaInPrompt, const GenerationOptions& options)
        {
            QStringList names;
            for (const auto& tool : m_tools) {
                names.append(tool->name());
            }
            m_script->requests.append(Request{m_instructions,
                                              names,
                                              prompt,
                                              std::move(schema),
                                              includeSchemaInPrompt,
                                              options,
                                              {}});
            return m_script->requests.size() - 1;
        }

        static Answer next(Script& script)
        {
            // A request beyond the script fails at once with "no answer" instead of hanging the
            // test.
            if (script.answers.isEmpty()) {
                Answer none;
                none.failure = LanguageModelFailure{
                    GenerationError{GenerationErrorCase::unknown, QStringLiteral("no answer")}};
                return none;
            }
            return script.answers.takeFirst();
        }

        // Gives false when the request was cancelled. The token is checked after the sleep and
        // also when there is none, so an already cancelled request fails even with a zero `takes`.
        static QCoro::Task<bool> wait(std::shared_ptr<Script> script, Duration takes,
                                      CancellationToken cancel)
        {
            if (takes > Duration::zero()) {
                co_await script->clock->sleep(takes, cancel);
            }
            co_return !cancel.isCancelled();
        }

        // Holds the tool and the token in its own frame, so both last until the tool's call has
        // ended.
        static QCoro::Task<Result<QString>> callTool(std::shared_ptr<LanguageModelTool> tool,
                                                     GeneratedContent arguments,
                                                     CancellationToken cancel)
        {
            Result<QString> output = co_await tool->call(std::move(arguments), cancel);
            co_return output;
        }

        // The request's index goes unused, as a structured request runs no tools and has no
        // outputs to record. Cancellation is reported before a scripted failure, and that before a
        // schema mismatch.
        static QCoro::Task<LanguageModelResult<GeneratedContent>>
        structured(std::shared_ptr<Script> script, qsizetype, GenerationSchema schema,
                   CancellationToken cancel)
        {
            // Taken before the wait, so a slow request keeps its place in the script and a
            // cancelled one still uses up its answer.
            const Answer answer = next(*script);
            const bool waited = co_await wait(script, answer.takes, cancel);
            if (!waited) {
                co_return Error{QStringLiteral("cancelled"), QStringLiteral("cancelled")};
            }
            if (answer.failure) {
                co_return *answer.failure;
            }
            // Scripted content that does not fit the requested schema comes back as an error, not
            // as an answer.
            if (auto invalid = validate(answer.content, schema)) {
                co_return *invalid;
            }
            co_return answer.content;
        }

        static QCoro::Task<LanguageModelResult<QString>>
        text(std::shared_ptr<Script> script, QList<std::shared_ptr<LanguageModelTool>> tools,
             qsizetype index, CancellationToken cancel)
        {
            const Answer answer = next(*script);
            for (const QList<ToolCall>& round : answer.toolRounds) {
                std::vector<QCoro::Task<Result<QString>>> calls;
                for (const ToolCall& call : round) {
                    std::shared_ptr<LanguageModelTool> tool;
                    // The search runs to the end, so of two tools with the same name the later one
                    // is called.
                    for (const auto& candidate : tools) {
                        if (candidate->name() == call.tool) {
                            tool = candidate;
                        }
                    }
                    // An unknown tool ends the request before this round's outputs are recorded;
                    // those of earlier rounds stay.
                    if (!tool) {
                        co_return GenerationError{GenerationErrorCase::unknown,
                                                  QStringLiteral("no such tool")};
                    }
                    if (auto invalid = validate(call.arguments, tool->arguments())) {
                        co_return *invalid;
                    }
                    // A QCoro task runs as soon as it is made, up to its first suspension, so the
                    // calls of a round overlap instead of following one another.
                    calls.push_back(callTool(tool, call.arguments, cancel));
                }
                // The next round starts only after every call of this one has ended.
                const std::vector<Result<QString>> outputs = co_await awaitAll(std::move(calls));
                // All outputs are recorded before any error ends the request. With results "a", an
                // error of code "x" and "b", the record gets "a", "ERROR x", "b", and the request
                // then fails with x, skipping later rounds and the wait.
                for (const Result<QString>& output : outputs) {
                    script->requests[index].toolOutputs.append(
                        output ? *output : QStringLiteral("ERROR ") + output.error().code);
                }
                for (const Result<QString>& output : outputs) {
                    if (!output) {
                        co_return output.error();
                    }
                }
            }
            // The delay comes after the tool rounds, so it stands for the time the final text
            // takes.
            const bool waited = co_await wait(script, answer.takes, cancel);
            if (!waited) {
                co_return Error{QStringLiteral("cancelled"), QStringLiteral("cancelled")};
            }
            if (answer.failure) {
                co_return *answer.failure;
            }
            co_return answer.text;
        }

        std::shared_ptr<Script> m_script;
        QList<std::shared_ptr<LanguageModelTool>> m_tools;
        QString m_instructions;
    };
};

} // namespace olvane::test
