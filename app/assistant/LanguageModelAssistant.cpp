// The model-backed assistant: availability, routing, classification, titles, compliance requests,
// prewarming, and the chat answer with device checks.
#include "app/assistant/LanguageModelAssistant.h"

#include "app/assistant/AssistantTexts.h"
#include "app/assistant/LocalAppLogSearcher.h"
#include "app/assistant/LocalInvestigator.h"
#include "app/assistant/PreSendGate.h"
#include "app/diagnostics/DiagnosticsLog.h"
#include "base/log/Logger.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <map>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Reason = AssistantAvailability::UnavailableReason;
using Field = GenerationSchema::Field;

// The first three limits count graphemes, not QChars, because they go through prefixGraphemes.
// Routing and classification share the first, the chat answer and the compliance request share the
// third, so changing either affects two requests.
constexpr qsizetype kClassifyPromptLength = 1000;
constexpr qsizetype kTitlePromptLength = 500;
constexpr qsizetype kReplyPromptLength = 1500;
// Handed to compactJSON for each tool result, so it bounds one check's output and not the sum over
// an answer.
constexpr std::int64_t kToolFindingsBudget = 1200;

// A function-local static is built on the first call, and C++ makes that initialization
// thread-safe, so the subsystem name is not asked for during static initialization.
const Logger& assistantLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"assistant"_s);
    return logger;
}

/// The most recently prewarmed session, kept alive for the process; nothing reads it.
std::shared_ptr<LanguageModelSession>& warmSession()
{
    static std::shared_ptr<LanguageModelSession> session;
    return session;
}

// Keeps the reasons that have a counterpart and folds the rest into unsupported. The switch has no
// default, so a compiler that checks enum switches can point out a newly added case.
AssistantAvailability availabilityOf(const LanguageModel& model)
{
    switch (model.availability()) {
    case LanguageModel::Availability::available:
        return AssistantAvailability::available();
    case LanguageModel::Availability::deviceNotEligible:
        return AssistantAvailability::unavailable(Reason::deviceNotEligible);
    case LanguageModel::Availability::appleIntelligenceNotEnabled:
        return AssistantAvailability::unavailable(Reason::appleIntelligenceNotEnabled);
    case LanguageModel::Availability::modelNotReady:
        return AssistantAvailability::unavailable(Reason::modelNotReady);
    case LanguageModel::Availability::otherReason:
        break;
    }
    return AssistantAvailability::unavailable(Reason::unsupported);
}

// Each request asks this before it makes a session, so a model that becomes ready or goes away is
// noticed on the next call without any cached state.
bool usable(const LanguageModel& model)
{
    return availabilityOf(model).isAvailable();
}

// The specific reason is dropped here: a model that is not ready and a device that is not eligible
// give the same error. Only availability() tells them apart.
AssistantError modelUnavailable()
{
    return AssistantError::unavailable(Reason::unsupported);
}

/// "Message: " and the message's first characters, in double quotes.
QString quoted(const QString& label, const QString& text, qsizetype length)
{
    return label + u'"' + prefixGraphemes(text, length) + u'"';
}

// Keeps the order and any duplicates of the areas. A name that moduleIDFromString does not know is
// skipped, so one odd area does not spoil the others.
QList<ModuleID> modulesOf(const QStringList& areas)
{
    QList<ModuleID> modules;
    for (const QString& area : areas) {
        if (const auto id = moduleIDFromString(area)) {
            modules.append(*id);
        }
    }
    return modules;
}

// The token is asked as well as the error, because a call stopped midway may end in some
// generation error. For example, a decoding failure that arrives after the token was cancelled
// counts as a cancellation and is not logged as a model failure.
bool isCancellation(const LanguageModelFailure& failure, const CancellationToken& cancel)
{
    const Error* other = failure.otherError();
    return cancel.isCancelled() || (other && other->code == AssistantFailure::kCancelled);
}

// A free coroutine with parameters by value: they live in the coroutine's frame, so the request
// can finish after the assistant that started it is gone. It asks for a yes or no plus areas, and
// turns them into a routing decision.
QCoro::Task<AssistantResult<RoutingDecision>> routeWithModel(std::shared_ptr<LanguageModel> model,
                                                             QString message, ModuleIDSet allowed,
                                                             CancellationToken cancel)
{
    if (!usable(*model)) {
        co_return modelUnavailable();
    }
    auto session = model->makeSession({}, AssistantTexts::routeInstructions());
    const GenerationOptions options{0.0, 60};
    const LanguageModelResult<GeneratedContent> answer = co_await session->respondGenerating(
        quoted(u"Message: "_s, message, kClassifyPromptLength),
        LanguageModelAssistant::routeChoice(), true, options, cancel);
    // Cancellation is tested first, since mapGenerationError sees only the failure and not the
    // token, and would log and report a cancelled request as a failed one.
    if (!answer) {
        co_return isCancellation(answer.failure(), cancel)
            ? AssistantFailure::cancelled()
            : LanguageModelAssistant::mapGenerationError(answer.failure());
    }
    // A missing flag counts as no problem, and the areas are then ignored even if the model filled
    // them in.
    if (!answer->boolean(u"reportsProblem"_s).value_or(false)) {
        co_return RoutingDecision::none(RoutingDecision::Source::model);
    }
    // The schema offers the full list of diagnostic areas whatever the caller allows, so the
    // caller's limit has to be applied to the answer afterwards.
    co_return RoutingDecision::make(modulesOf(answer->strings(u"areas"_s).value_or(QStringList())),
                                    u"on-device model"_s, RoutingDecision::Source::model)
        .restricted(allowed);
}

// Follows the same path as routeWithModel, but asks for a message kind instead of a yes or no and
// leaves the verdict to gateDecision, which works without a model.
QCoro::Task<AssistantResult<GateDecision>> classifyWith(std::shared_ptr<LanguageModel> model,
                                                        QString message, ModuleIDSet allowed,
                                                        CancellationToken cancel)
{
    if (!usable(*model)) {
        co_return modelUnavailable();
    }
    auto session = model->makeSession({}, AssistantTexts::gateInstructions());
    const GenerationOptions options{0.0, 60};
    const LanguageModelResult<GeneratedContent> answer = co_await session->respondGenerating(
        quoted(u"Message: "_s, message, kClassifyPromptLength),
        LanguageModelAssistant::gateChoice(), true, options, cancel);
    if (!answer) {
        co_return isCancellation(answer.failure(), cancel)
            ? AssistantFailure::cancelled()
            : LanguageModelAssistant::mapGenerationError(answer.failure());
    }
    // A missing kind becomes an empty string, which matches none of the kinds in gateDecision and
    // so ends as MessageNeed::none.
    co_return LanguageModelAssistant::gateDecision(
        answer->string(u"kind"_s).value_or(QString()),
        answer->strings(u"areas"_s).value_or(QStringList()), allowed);
}

// A title is optional, so an unavailable model, a failure and a cancellation all look the same to
// the caller: no value.
QCoro::Task<std::optional<QString>> titleWith(std::shared_ptr<LanguageModel> model, QString message,
                                              CancellationToken cancel)
{
    if (!usable(*model)) {
        co_return std::nullopt;
    }
    auto session = model->makeSession({}, AssistantTexts::titleInstructions());
    const GenerationOptions options{0.0, 24};
    const LanguageModelResult<GeneratedContent> answer = co_await session->respondGenerating(
        quoted(u"First message: "_s, message, kTitlePromptLength),
        LanguageModelAssistant::titleChoice(), true, options, cancel);
    if (!answer) {
        // mapGenerationError is called for its log line alone; the error it returns has no place
        // in an optional result. Cancellations skip it.
        if (!isCancellation(answer.failure(), cancel)) {
            (void)LanguageModelAssistant::mapGenerationError(answer.failure());
        }
        co_return std::nullopt;
    }
    // An answer without a title field also gives no value. The text is passed on as generated,
    // without trimming.
    co_return answer->string(u"title"_s);
}

// Asks for free text rather than a structured answer, and like titleWith reports every kind of
// failure as no value.
QCoro::Task<std::optional<QString>> complianceWith(std::shared_ptr<LanguageModel> model,
                                                   QString brief, CancellationToken cancel)
{
    if (!usable(*model)) {
        co_return std::nullopt;
    }
    auto session = model->makeSession({}, AssistantTexts::complianceInstructions());
    const GenerationOptions options{0.3, 180};
    // Only the brief is cut to the limit; the label in front comes on top of it.
    const LanguageModelResult<QString> answer = co_await session->respond(
        u"Results:\n"_s + prefixGraphemes(brief, kReplyPromptLength), options, cancel);
    if (!answer) {
        if (!isCancellation(answer.failure(), cancel)) {
            (void)LanguageModelAssistant::mapGenerationError(answer.failure());
        }
        co_return std::nullopt;
    }
    co_return *answer;
}

// The investigator is a copy held in this coroutine's frame, which keeps it alive across the
// co_await below.
QCoro::Task<AssistantResult<InvestigationNotes>>
investigateWithModel(std::shared_ptr<LanguageModel> model, LocalInvestigator investigator,
                     QString issue, std::shared_ptr<ProblemChecks> checks,
                     LocalAssistant::StepCallback onStep, CancellationToken cancel)
{
    if (!usable(*model)) {
        co_return modelUnavailable();
    }
    // The token is copied rather than moved, because isCancellation still needs it once the
    // investigation has returned.
    LanguageModelResult<InvestigationNotes> notes = co_await investigator.investigate(
        std::move(issue), std::move(checks), std::move(onStep), cancel);
    if (!notes) {
        co_return isCancellation(notes.failure(), cancel)
            ? AssistantFailure::cancelled()
            : LanguageModelAssistant::mapGenerationError(notes.failure());
    }
    co_return *notes;
}

/// The module runs made for one answer. Used from one thread, so its operations never interleave.
struct FindingsCollector
{
    // Runs in the order they were recorded. Entries are only appended, so the indexes in
    // runForModule stay valid.
    QList<DiagnosticsResult> runs;
    // Index into runs of the latest run that covered a module. Modules checked together share one
    // index.
    std::map<ModuleID, qsizetype, ModuleIDLess> runForModule;

    // If a module is recorded twice, lookups give the later run, while the earlier one stays in
    // runs and still counts in merged().
    void record(const DiagnosticsResult& result, const QList<ModuleID>& modules)
    {
        // The append has to come first, since the index is taken from the new size. A first run of
        // audio and bluetooth maps both to 0, and a following run of another module maps that one
        // to 1.
        runs.append(result);
        for (ModuleID id : modules) {
            runForModule[id] = runs.size() - 1;
        }
    }

    // Gives the whole run and not just the module's share: after a joint run, asking for audio
    // also returns what was found for bluetooth.
    std::optional<DiagnosticsResult> resultFor(ModuleID module) const
    {
        const auto it = runForModule.find(module);
        if (it == runForModule.end()) {
            return std::nullopt;
        }
        return runs.at(it->second);
    }

    // Combines the runs into one result for the finished answer or the error. No value means that
    // no run was recorded, which respondWithModel takes as a sign that nothing was checked.
    std::optional<DiagnosticsResult> merged() const
    {
        if (runs.isEmpty()) {
            return std::nullopt;
        }
        DiagnosticsResult all;
        QSet<QString> seen;
        for (const DiagnosticsResult& run : runs) {
            for (const Finding& finding : run.findings) {
                // Findings are told apart by code alone. The first one with a code is kept, so for
                // a code found in two runs the earlier run's details win.
                if (!seen.contains(finding.code)) {
                    seen.insert(finding.code);
                    all.findings.append(finding);
                }
            }
            all.redactions.merge(run.redactions);
            // The first run's time is taken as it is, and after that only a later one replaces it,
            // so the result carries the latest finish time.
            if (!all.finishedAt.isValid() || run.finishedAt > all.finishedAt) {
                all.finishedAt = run.finishedAt;
            }
        }
        // The modules come from the map's keys, so each appears once, in ModuleIDLess order rather
        // than in the order they were run.
        for (const auto& [module, index] : runForModule) {
            all.modules.append(module);
        }
        return all;
    }
};

// Fresh and recorded runs both go through here, so the model gets the same form of text either
// way.
QString findingsOutput(const DiagnosticsResult& result)
{
    return AssistantTexts::deviceFindingsHeading() + result.compactJSON(kToolFindingsBudget);
}

// The work behind the tool: check the area, reuse a recorded run if there is one, otherwise run
// the area's modules and record them. The engine is a borrowed pointer and must stay alive until
// this coroutine ends.
QCoro::Task<Result<QString>> runDeviceChecks(DiagnosticsRunning* engine,
                                             std::shared_ptr<FindingsCollector> collector,
                                             QString issue, CheckRunner::ProgressCallback progress,
                                             GeneratedContent arguments, CancellationToken cancel)
{
    const ModuleIDSet routable = engine->routableModules();
    const auto module = moduleIDFromString(arguments.string(u"area"_s).value_or(QString()));
    // An area that is unknown or cannot be routed is answered with text, not with an error, so the
    // model can read it and carry on with its reply.
    if (!module || !routable.contains(*module)) {
        co_return AssistantTexts::areaCannotBeChecked();
    }
    // Saves a second run when the model asks again, or asks for the other half of a pair: once
    // audio has run together with bluetooth, a call for bluetooth is served from that run.
    if (const auto recorded = collector->resultFor(*module)) {
        co_return findingsOutput(*recorded);
    }
    // Audio and bluetooth are checked together whichever of them was asked for; any other module
    // runs alone.
    const QList<ModuleID> group = *module == ModuleID::audio || *module == ModuleID::bluetooth
                                      ? QList<ModuleID>{ModuleID::audio, ModuleID::bluetooth}
                                      : QList<ModuleID>{*module};
    QList<ModuleID> modules;
    // The partner in a pair may not be routable even though the requested module is. The requested
    // one passed the test above, so the list is never empty.
    for (ModuleID member : group) {
        if (routable.contains(member)) {
            modules.append(member);
        }
    }
    Result<DiagnosticsResult> run = co_await engine->run(modules, issue, progress, cancel);
    // A failed run is not recorded, so a later call for the same area runs the checks again.
    if (!run) {
        co_return run.error();
    }
    collector->record(*run, modules);
    co_return findingsOutput(*run);
}

/// Runs the modules of one area for the model, served from the answer's collector when it has
/// them already.
class RunDeviceChecksTool final : public LanguageModelTool
{
public:
    RunDeviceChecksTool(DiagnosticsRunning* engine, std::shared_ptr<FindingsCollector> collector,
                        QString issue, CheckRunner::ProgressCallback progress)
        : m_engine(engine)
        , m_collector(std::move(collector))
        , m_issue(std::move(issue))
        , m_progress(std::move(progress))
    {}

    QString name() const override { return AssistantTexts::runDeviceChecksName(); }
    QString description() const override { return AssistantTexts::runDeviceChecksDescription(); }
    GenerationSchema arguments() const override
    {
        // The enumeration lists all diagnostic areas, not just those the engine can route now,
        // which is why runDeviceChecks tests the area again.
        return GenerationSchema{
            u"Arguments"_s,
            {Field{u"area"_s, Field::Kind::enumeration, u"DiagnosticArea"_s,
                   AssistantTexts::diagnosticAreas(), AssistantTexts::runDeviceChecksAreaGuide()}}};
    }
    QCoro::Task<Result<QString>> call(GeneratedContent arguments, CancellationToken cancel) override
    {
        // The members are copied into the coroutine, because the model may call the tool several
        // times for one answer. Only this call's own arguments are moved.
        return runDeviceChecks(m_engine, m_collector, m_issue, m_progress, std::move(arguments),
                               std::move(cancel));
    }

private:
    // Not owned; the caller of respond must keep the engine alive for as long as the answer is
    // being made.
    DiagnosticsRunning* m_engine;
    // Shared with respondWithModel, which reads the recorded runs after the model has finished.
    std::shared_ptr<FindingsCollector> m_collector;
    // The full message, whereas the prompt holds only its first kReplyPromptLength graphemes.
    QString m_issue;
    CheckRunner::ProgressCallback m_progress;
};

// Lets the model answer with the check tool at hand, then judges the outcome by what the collector
// holds. Text backed by a run becomes a turn, and a failure carries along the findings made before
// it.
QCoro::Task<AssistantResult<AssistantTurn>>
respondWithModel(std::shared_ptr<LanguageModel> model, QString message, DiagnosticsRunning* engine,
                 CheckRunner::ProgressCallback progress, CancellationToken cancel)
{
    if (!usable(*model)) {
        co_return modelUnavailable();
    }
    auto collector = std::make_shared<FindingsCollector>();
    const QList<std::shared_ptr<LanguageModelTool>> tools = {
        std::make_shared<RunDeviceChecksTool>(engine, collector, message, std::move(progress))};
    auto session = model->makeSession(tools, AssistantTexts::replyInstructions());
    const GenerationOptions options{std::nullopt, 320};
    // The message goes in as written, without the label and quotes used for classification, since
    // here the model is to answer it rather than judge it.
    const LanguageModelResult<QString> answer =
        co_await session->respond(prefixGraphemes(message, kReplyPromptLength), options, cancel);
    if (!answer) {
        if (isCancellation(answer.failure(), cancel)) {
            co_return AssistantFailure::cancelled();
        }
        const AssistantFailure mapped =
            LanguageModelAssistant::mapGenerationError(answer.failure());
        // A mapped failure without an assistant error would be a passed-on cancellation, which was
        // dealt with above; the fallback keeps the pointer from being read when null.
        const QString kind = mapped.assistantError() ? mapped.assistantError()->text : u"other"_s;
        // Checks that finished before the model failed are not lost. If a run completes and the
        // model then exceeds its context window, the error carries both that case's name and the
        // merged findings.
        if (const auto checked = collector->merged()) {
            co_return AssistantError::generationFailedAfterChecks(kind, *checked);
        }
        co_return AssistantError::generationFailed(kind);
    }
    const std::optional<DiagnosticsResult> checked = collector->merged();
    // An answer given without a recorded run is discarded, however good its text, and reported as
    // a failed generation.
    if (!checked) {
        co_return AssistantError::generationFailed(u"answered without running checks"_s);
    }
    co_return AssistantTurn{trimmedWhitespaceAndNewlines(*answer), AssistantTurn::Source::model,
                            checked, std::nullopt};
}

} // namespace

LanguageModelAssistant::LanguageModelAssistant(std::shared_ptr<LanguageModel> model)
    : LanguageModelAssistant(std::move(model), std::make_shared<LocalAppLogSearcher>(),
                             InvestigatorReaders::live())
{}

// The model is copied into m_model first and only then moved into the investigator. This relies on
// m_model being declared before m_investigator, because members are initialized in declaration
// order.
LanguageModelAssistant::LanguageModelAssistant(std::shared_ptr<LanguageModel> model,
                                               std::shared_ptr<AppLogSearching> logs,
                                               InvestigatorReaders readers, Clock* clock)
    : m_model(model)
    , m_investigator(std::move(model), std::move(logs), std::move(readers), clock)
{}

QCoro::Task<AssistantResult<InvestigationNotes>>
LanguageModelAssistant::investigate(QString issue, std::shared_ptr<ProblemChecks> checks,
                                    StepCallback onStep, CancellationToken cancel)
{
    // Both by value: the run may outlive this assistant.
    return investigateWithModel(m_model, m_investigator, std::move(issue), std::move(checks),
                                std::move(onStep), std::move(cancel));
}

// Runs on the object itself but never suspends, so m_model is not read after the assistant could
// have gone.
QCoro::Task<AssistantAvailability> LanguageModelAssistant::availability()
{
    const AssistantAvailability now = availabilityOf(*m_model);
    co_return now;
}

// Not a coroutine itself: it copies the model pointer into the free function's frame, so the
// returned task does not refer to this object. The other forwarding methods work the same way.
QCoro::Task<AssistantResult<RoutingDecision>>
LanguageModelAssistant::route(QString message, ModuleIDSet allowed, CancellationToken cancel)
{
    return routeWithModel(m_model, std::move(message), std::move(allowed), std::move(cancel));
}

QCoro::Task<AssistantResult<GateDecision>>
LanguageModelAssistant::classify(QString message, ModuleIDSet allowed, CancellationToken cancel)
{
    return classifyWith(m_model, std::move(message), std::move(allowed), std::move(cancel));
}

QCoro::Task<AssistantResult<AssistantTurn>>
LanguageModelAssistant::respond(QString message, DiagnosticsRunning* engine,
                                CheckRunner::ProgressCallback progress, CancellationToken cancel)
{
    return respondWithModel(m_model, std::move(message), engine, std::move(progress),
                            std::move(cancel));
}

QCoro::Task<std::optional<QString>>
LanguageModelAssistant::conversationTitle(QString firstMessage, CancellationToken cancel)
{
    return titleWith(m_model, std::move(firstMessage), std::move(cancel));
}

QCoro::Task<std::optional<QString>>
LanguageModelAssistant::complianceRequest(QString brief, CancellationToken cancel)
{
    return complianceWith(m_model, std::move(brief), std::move(cancel));
}

QCoro::Task<> LanguageModelAssistant::prewarm()
{
    if (usable(*m_model)) {
        // Uses the same instructions as classifyWith, so the warmed session matches a
        // classification request. Classification still makes a session of its own.
        auto session = m_model->makeSession({}, AssistantTexts::gateInstructions());
        session->prewarm(std::nullopt);
        // Replaces the session of an earlier prewarm, which is released unless something else
        // holds it.
        warmSession() = session;
    }
    co_return;
}

QString LanguageModelAssistant::name(GenerationErrorCase errorCase)
{
    // Indexed by the enum's numeric value, so the entries must stay in the order of
    // GenerationErrorCase, and a new case needs its name at the same position.
    static const QStringList names = {u"exceededContextWindowSize"_s,
                                      u"assetsUnavailable"_s,
                                      u"guardrailViolation"_s,
                                      u"unsupportedGuide"_s,
                                      u"unsupportedLanguageOrLocale"_s,
                                      u"decodingFailure"_s,
                                      u"rateLimited"_s,
                                      u"concurrentRequests"_s,
                                      u"refusal"_s,
                                      u"unknown"_s};
    return names.at(qsizetype(errorCase));
}

// Logs a failure by its kind and turns it into the error to report. Generation errors keep their
// case name, other errors become "other", and a cancellation passes through unchanged and
// unlogged.
AssistantFailure LanguageModelAssistant::mapGenerationError(const LanguageModelFailure& failure)
{
    if (const GenerationError* generation = failure.generationError()) {
        const QString caseName = name(generation->errorCase);
        assistantLog().notice("on-device model failed: %1", pub(caseName));
        return AssistantError::generationFailed(caseName);
    }
    // Relies on a failure holding one of the two errors: without a generation error, the other one
    // must be there.
    const Error& other = *failure.otherError();
    if (other.code == AssistantFailure::kCancelled) {
        return AssistantFailure(other);
    }
    // The error's kind only: its message may quote what the person wrote.
    assistantLog().notice("on-device model error: %1", pub(other.code));
    return AssistantError::generationFailed(u"other"_s);
}

// Turns the generated kind and areas into a verdict without touching the model. The kind sets the
// need, and the need decides which of the allowed modules may remain.
GateDecision LanguageModelAssistant::gateDecision(const QString& kind, const QStringList& areas,
                                                  const ModuleIDSet& allowed)
{
    // Any kind not named below, including an empty one, keeps this value.
    MessageNeed need = MessageNeed::none;
    if (kind == u"deviceQuestion"_s) {
        need = MessageNeed::question;
    } else if (kind == u"deviceProblem"_s || kind == u"checkRequest"_s) {
        need = MessageNeed::problem;
    }
    const RoutingDecision routing = RoutingDecision::make(
        modulesOf(areas), u"on-device model: "_s + kind, RoutingDecision::Source::model);
    // A question is limited to modules that are both allowed and in questionModules(); other needs
    // keep the whole allowed set. With audio and bluetooth allowed and only bluetooth among the
    // question modules, a deviceQuestion keeps bluetooth, while a deviceProblem keeps both.
    ModuleIDSet permitted;
    for (ModuleID id : allowed) {
        if (need != MessageNeed::question || PreSendGate::questionModules().contains(id)) {
            permitted.insert(id);
        }
    }
    return GateDecision::make(need, routing.restricted(permitted));
}

// The field names are the keys that routeWithModel reads back. Renaming one only here would make
// its value look missing, and a missing reportsProblem routes nothing.
GenerationSchema LanguageModelAssistant::routeChoice()
{
    return GenerationSchema{
        u"RouteChoice"_s,
        {Field{u"reportsProblem"_s,
               Field::Kind::boolean,
               {},
               {},
               AssistantTexts::reportsProblemGuide()},
         Field{u"areas"_s, Field::Kind::enumerationList, u"DiagnosticArea"_s,
               AssistantTexts::diagnosticAreas(), AssistantTexts::routeAreasGuide()}}};
}

// classifyWith reads these fields by name, and gateDecision compares the kind with fixed strings,
// so messageKinds() has to spell them the same way.
GenerationSchema LanguageModelAssistant::gateChoice()
{
    return GenerationSchema{
        u"GateChoice"_s,
        {Field{u"kind"_s, Field::Kind::enumeration, u"MessageKind"_s,
               AssistantTexts::messageKinds(), AssistantTexts::kindGuide()},
         Field{u"areas"_s, Field::Kind::enumerationList, u"DiagnosticArea"_s,
               AssistantTexts::diagnosticAreas(), AssistantTexts::gateAreasGuide()}}};
}

// The single field is read back by titleWith under the same name.
GenerationSchema LanguageModelAssistant::titleChoice()
{
    return GenerationSchema{
        u"TitleChoice"_s,
        {Field{u"title"_s, Field::Kind::string, {}, {}, AssistantTexts::titleGuide()}}};
}

} // namespace olvane
