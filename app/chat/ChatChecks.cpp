// ChatStore's check runs, device look-ups and problem investigations, and their progress rows.
#include "app/assistant/DeviceLookup.h"
#include "app/assistant/ProblemChecks.h"
#include "app/chat/AttachmentBlock.h"
#include "app/chat/ChatLog.h"
#include "app/chat/ChatStore.h"
#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/async/Deadline.h"
#include "base/async/Resumption.h"
#include "base/async/SharedTask.h"

#include <QRegularExpression>

#include <mutex>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

using Notes = std::optional<AssistantResult<InvestigationNotes>>;

// Six significant digits without trailing zeros: 1500 ms gives "1.5 seconds" and 12.3456789 s
// gives "12.3457 seconds".
QString durationText(Duration duration)
{
    const double secondsTaken = std::chrono::duration<double>(duration).count();
    return QString::number(secondsTaken, 'g', 6) + u" seconds"_s;
}

// Joins the calls in their order, repeats included, with a bare comma: "a,b", or "a(x),b(y)" with
// arguments. No calls give an empty string.
QString toolNames(const InvestigationNotes& notes, bool withArguments)
{
    QStringList names;
    for (const InvestigationNotes::ToolCall& call : notes.calls) {
        names.append(withArguments ? call.tool + u"("_s + call.argument + u")"_s : call.tool);
    }
    return names.join(u',');
}

/// Without an assistant there is nobody to look around: no notes.
QCoro::Task<AssistantResult<InvestigationNotes>>
investigateWith(std::shared_ptr<LocalAssistant> assistant, QString issue,
                std::shared_ptr<ProblemChecks> checks, LocalAssistant::StepCallback onStep,
                CancellationToken cancel)
{
    // A missing assistant becomes an ordinary error value, so callers handle it with the same ok()
    // test as a failed investigation.
    if (!assistant) {
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
    // The arguments are this coroutine's by-value parameters, so they live in its frame until the
    // assistant is done, whatever happens to the caller's.
    AssistantResult<InvestigationNotes> notes =
        co_await assistant->investigate(issue, checks, onStep, cancel);
    co_return notes;
}

/// Notes are read with private addresses kept: they help and name nobody.
Redactor notesRedactor(Defaults& defaults)
{
    return Redactor(RedactionContext::current(std::nullopt, {}, defaults), true);
}

} // namespace

// Replaces the progress and keeps the modules. A report that arrives after the status left running
// is dropped; it would otherwise turn an idle or investigating row back into a running one.
void ChatStore::updateCheckProgress(const CheckProgress& progress)
{
    if (m_diagnosticsStatus.kind != DiagnosticsStatus::Kind::running) {
        return;
    }
    assign(m_diagnosticsStatus, DiagnosticsStatus::running(m_diagnosticsStatus.modules, progress),
           &ChatStore::statusChanged);
}

QCoro::Task<> ChatStore::applyCheckProgress(QPointer<ChatStore> store, CheckProgress progress)
{
    // Progress comes from the engine's worker; the store is read on the main thread only.
    co_await resumeOnMainThread();
    // Tested after the hop, because the store can be destroyed while this waits for the main
    // thread.
    if (store) {
        store->updateCheckProgress(progress);
    }
}

// The callback may run on a worker thread: there it touches just the locked Pending and carries
// self along untested. The posted hop tests self on the main thread, where the status is changed.
CheckRunner::ProgressCallback ChatStore::mergedProgress()
{
    // Reports that arrive while a hop waits only replace what it will show, so a burst of
    // reports costs the main thread one hop.
    struct Pending
    {
        std::mutex lock;
        std::optional<CheckProgress> latest;
    };
    // Shared by the callback and the posted hops, so it lives until the last of them is gone.
    auto pending = std::make_shared<Pending>();
    QPointer<ChatStore> self(this);
    return [pending, self](const CheckProgress& progress) {
        bool hop = false;
        {
            std::lock_guard guard(pending->lock);
            // An empty latest means no hop is waiting. With reports A, B and C in a burst, A finds
            // it empty and posts, B and C overwrite the value, and the hop shows C.
            hop = !pending->latest.has_value();
            pending->latest = progress;
        }
        if (!hop) {
            return;
        }
        ResumeContext::mainThread().post([pending, self] {
            std::optional<CheckProgress> latest;
            {
                std::lock_guard guard(pending->lock);
                // Emptying the value under the lock makes the next report post a new hop. The
                // update itself runs after the lock is released, so a worker does not wait for the
                // signal's listeners.
                latest.swap(pending->latest);
            }
            if (self && latest) {
                self->updateCheckProgress(*latest);
            }
        });
    };
}

// Step lines are posted one by one and tied to the lookup that asked for them. A reporter made for
// generation 4 falls silent once endInvestigation or a new lookup moves the counter to 5, so a
// late line cannot appear under another lookup.
LocalAssistant::StepCallback ChatStore::stepReporter(qint64 generation)
{
    QPointer<ChatStore> self(this);
    return [self, generation](const QString& line) {
        ResumeContext::mainThread().post([self, generation, line] {
            if (self && self->m_lookupGeneration == generation) {
                self->assign(self->m_lookupStep, std::optional<QString>(line),
                             &ChatStore::statusChanged);
            }
        });
    };
}

void ChatStore::setStatus(DiagnosticsStatus status)
{
    assign(m_diagnosticsStatus, std::move(status), &ChatStore::statusChanged);
}

// Last step of lookUpDevice and investigateProblem while the store lives. It cancels nothing
// itself: it drops the handle, makes the old step reporter stale and sets the fields directly, so
// that listeners get one signal and see all changes together.
void ChatStore::endInvestigation()
{
    ++m_lookupGeneration;
    m_cancelHandle = nullptr;
    m_diagnosticsStatus = DiagnosticsStatus::idle();
    m_lookupStep.reset();
    m_lookupHint = false;
    Q_EMIT statusChanged();
}

// Only asks for the stop; the running operation notices it when it resumes and clears the handle
// and the status itself. With nothing running it does nothing.
void ChatStore::stop()
{
    if (m_cancelHandle) {
        // A copy: the operation it stops may clear the handle while it runs.
        const std::function<void()> handle = m_cancelHandle;
        handle();
    }
}

// Finds whole words in either case; the lookarounds refuse a letter on either side. "The app
// hangs" matches, while "change" does not, because a letter stands before "hang". A match gives
// lookUpDevice the other time limit.
bool ChatStore::mentionsAppProblem(const QString& question)
{
    static const QRegularExpression pattern(
        u"(?<![a-z])(?:crash(?:es|ed|ing)?|freez(?:e|es|ing)|frozen|hang(?:s|ing)?|"
        u"quit(?:s|ting)?|won'?t (?:open|launch|start|load)|not (?:opening|responding|launching)|"
        u"stopped working|errors?|logs?|logging|beach ?ball|spinning|unresponsive)(?![a-z])"_s,
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(question).hasMatch();
}

// Returns no value when the run fails, when it is stopped or when the store is gone; the caller
// cannot tell these apart. A result that arrives after a stop is dropped as well.
QCoro::Task<std::optional<DiagnosticsResult>> ChatStore::runChecks(QList<ModuleID> modules,
                                                                   QString issue)
{
    QPointer<ChatStore> self(this);
    // Must come before the run, because updateCheckProgress ignores reports unless the status is
    // running.
    setStatus(DiagnosticsStatus::running(modules));
    CancellationSource run;
    // The handle cancels a copy of run while the test after the await reads the original, so the
    // copies have to share one state.
    m_cancelHandle = [run] { run.cancel(); };
    DiagnosticsRunning* engine = m_engine;
    Result<DiagnosticsResult> result =
        co_await engine->run(modules, issue, mergedProgress(), run.token());
    if (!self) {
        co_return std::nullopt;
    }
    self->m_cancelHandle = nullptr;
    self->setStatus(DiagnosticsStatus::idle());
    if (!result || run.isCancelled()) {
        co_return std::nullopt;
    }
    co_return *result;
}

// Lets the assistant look around under a time limit and turns its notes into a finding. A stop or
// a vanished store gives cancelled, a usable finding gives found, and the rest, such as an error
// or notes without a finding, gives nothing.
QCoro::Task<ChatStore::Lookup> ChatStore::lookUpDevice(QString question, std::int64_t budget)
{
    QPointer<ChatStore> self(this);
    // Taking a new number first makes the step lines of an earlier lookup stale before this one
    // reports.
    const qint64 generation = ++m_lookupGeneration;
    m_lookupStep.reset();
    m_diagnosticsStatus = DiagnosticsStatus::investigating();
    Q_EMIT statusChanged();

    const Duration limit = mentionsAppProblem(question) ? kAppProblemLookupLimit : kLookupLimit;
    CancellationSource lookup;
    auto skip = std::make_shared<ChatSkipFlag>();
    // The flag is set before the cancel, so code woken by the cancellation already sees that it
    // was a stop.
    m_cancelHandle = [lookup, skip] {
        skip->isSet = true;
        lookup.cancel();
    };
    std::shared_ptr<LocalAssistant> assistant = m_assistant;
    LocalAssistant::StepCallback onStep = stepReporter(generation);
    auto investigate = [assistant, question, onStep](CancellationToken token) {
        return investigateWith(assistant, question, nullptr, onStep, token);
    };
    Clock* clock = m_clock;
    Notes notes = co_await Deadline::run(limit, investigate, lookup.token(), *clock);
    if (!self) {
        co_return Lookup::cancelled();
    }
    self->m_cancelHandle = nullptr;

    Lookup outcome = Lookup::nothing();
    // A stop wins even over notes that arrived before the stop was seen.
    if (skip->isSet || lookup.isCancelled()) {
        outcome = Lookup::cancelled();
    } else if (notes && notes->ok()) {
        const InvestigationNotes& found = notes->value();
        ChatLog::logger().info("investigated: %1 in %2", pub(toolNames(found, false)),
                               pub(durationText(found.duration)));
        std::optional<DiagnosticsResult> result =
            DeviceLookup::finding(found, notesRedactor(*self->m_defaults), budget, std::nullopt,
                                  *self->m_catalogue, clock);
        if (result) {
            outcome = Lookup::found(std::move(*result));
        }
    }
    self->endInvestigation();
    co_return outcome;
}

// Runs the planned checks and the assistant's investigation side by side and attaches what they
// found to the text. A failed or stopped plan sends the text as typed; once the plan has a result,
// trouble with the notes costs the notes alone.
QCoro::Task<ChatStore::Outgoing> ChatStore::investigateProblem(QString text,
                                                               QList<ModuleID> modules,
                                                               RoutingDecision::Source source,
                                                               std::int64_t budget)
{
    QPointer<ChatStore> self(this);
    // Built before the first await because it is also the answer when the store is gone.
    const Outgoing asTyped{neutralizeDiagnosticsTags(text), false};
    const qint64 generation = ++m_lookupGeneration;
    m_lookupStep.reset();
    m_lookupHint = true;
    m_diagnosticsStatus = DiagnosticsStatus::running(modules);
    Q_EMIT statusChanged();

    // One object serves both sides: the investigator works with it, and this coroutine takes the
    // planned result and the extras from it.
    auto checks = std::make_shared<ProblemChecks>(m_engine, text, modules, mergedProgress());
    std::shared_ptr<LocalAssistant> assistant = m_assistant;
    LocalAssistant::StepCallback onStep = stepReporter(generation);
    Clock* clock = m_clock;
    auto investigate = [assistant, text, checks, onStep](CancellationToken token) {
        return investigateWith(assistant, text, checks, onStep, token);
    };
    // The limit covers the investigation itself, not the later wait for its value.
    SharedTask<Notes>::Body body = [investigate, clock](CancellationToken token) {
        return Deadline::run(kInvestigationLimit, investigate, token, *clock);
    };
    SharedTask<Notes> investigation = SharedTask<Notes>::start(body);

    // While the planned checks run a stop drops everything: the message goes as typed.
    auto skip = std::make_shared<ChatSkipFlag>();
    m_cancelHandle = [skip, investigation, checks] {
        skip->isSet = true;
        investigation.cancel();
        checks->cancel();
    };
    std::optional<DiagnosticsResult> planned = co_await checks->plannedResult();
    if (!self) {
        investigation.cancel();
        checks->cancel();
        co_return asTyped;
    }
    // The flag is tested even when a result came, since a stop can arrive just before this
    // resumes.
    if (!planned || skip->isSet) {
        investigation.cancel();
        checks->cancel();
        self->endInvestigation();
        co_return asTyped;
    }

    DiagnosticsResult result = co_await self->attachAppProblemBundle(modules, text, *planned);
    if (!self) {
        investigation.cancel();
        checks->cancel();
        co_return asTyped;
    }

    // Waiting for notes a stop ends only the investigator: the check results still go.
    self->setStatus(DiagnosticsStatus::investigating());
    // A separate flag, because a stop from here on no longer means sending the message as typed.
    auto notesStopped = std::make_shared<ChatSkipFlag>();
    self->m_cancelHandle = [notesStopped, investigation] {
        notesStopped->isSet = true;
        investigation.cancel();
    };
    Notes notes = co_await investigation.value();
    if (!self) {
        checks->cancel();
        co_return asTyped;
    }
    self->m_cancelHandle = nullptr;

    // Read once the investigation is over, since it works on the same checks. The extras are
    // merged even if the notes failed or were stopped.
    if (std::optional<DiagnosticsResult> extras = checks->extras()) {
        result = adding(result, *extras, budget, *self->m_catalogue);
    }
    if (!notesStopped->isSet && notes && notes->ok()) {
        const InvestigationNotes& found = notes->value();
        ChatLog::logger().info("investigated problem: %1 in %2", pub(toolNames(found, true)),
                               pub(durationText(found.duration)));
        std::optional<DiagnosticsResult> withNotes = DeviceLookup::finding(
            found, notesRedactor(*self->m_defaults), budget, result, *self->m_catalogue, clock);
        // Without a finding from the notes, the result keeps the planned checks and the extras.
        if (withNotes) {
            result = std::move(*withNotes);
        }
    }
    // Each way out after the checks were made cancels them, so none works on for a message already
    // decided.
    checks->cancel();
    ChatLog::logger().info("attaching findings: %1 via %2",
                           pub(ChatLog::moduleNames(result.modules)), pub(toString(source)));
    const QString json =
        FindingsSerializer::compact(result.findings, result.modules, result.redactions,
                                    FindingCatalogue::main(), result.finishedAt, budget);
    self->endInvestigation();
    co_return Outgoing{appendFindingsBlock(text, json), false};
}

} // namespace olvane
