// The pre-send gate: keyword verdicts, the model's verdict completed with keywords.
#include "app/assistant/PreSendGate.h"

#include "app/assistant/KeywordRouter.h"
#include "app/assistant/LocalAssistant.h"

namespace olvane {
namespace {

// Turns a chat message into a gate decision: what kind of need it has and which modules serve it.
// decide() hands over to decideWith(), which asks the assistant for its availability and then for
// a classification. If either step gives nothing usable, keywords() decides alone; otherwise
// augment() joins the model's modules with those of the keyword router. Both ways cut the modules
// to the allowed set, and for a question further to questionModules().
ModuleIDSet intersection(const ModuleIDSet& a, const ModuleIDSet& b)
{
    ModuleIDSet both;
    for (ModuleID id : a) {
        if (b.contains(id)) {
            both.insert(id);
        }
    }
    return both;
}

QCoro::Task<GateDecision> decideWith(QString message, std::shared_ptr<LocalAssistant> assistant,
                                     ModuleIDSet allowed, CancellationToken cancel)
{
    const AssistantAvailability availability = co_await assistant->availability();
    if (!availability.isAvailable()) {
        co_return PreSendGate::keywords(message, allowed);
    }
    const AssistantResult<GateDecision> model =
        co_await assistant->classify(message, allowed, cancel);
    if (!model) {
        co_return PreSendGate::keywords(message, allowed);
    }
    co_return PreSendGate::augment(*model, message, allowed);
}

} // namespace

namespace PreSendGate {

const ModuleIDSet& questionModules()
{
    static const ModuleIDSet modules = {ModuleID::display,  ModuleID::hardware, ModuleID::storage,
                                        ModuleID::system,   ModuleID::print,    ModuleID::audio,
                                        ModuleID::bluetooth};
    return modules;
}

QCoro::Task<GateDecision> decide(QString message, std::shared_ptr<LocalAssistant> assistant,
                                 ModuleIDSet allowed, CancellationToken cancel)
{
    return decideWith(std::move(message), std::move(assistant), std::move(allowed),
                      std::move(cancel));
}

GateDecision keywords(const QString& message, const ModuleIDSet& allowed)
{
    if (KeywordRouter::describesProblem(message)) {
        return GateDecision::make(MessageNeed::problem,
                                  KeywordRouter::route(message).restricted(allowed));
    }
    if (KeywordRouter::asksAboutThisDevice(message)) {
        // A question is held to the modules in both sets: with network and storage allowed, only
        // storage can remain, because network is not a question module.
        return GateDecision::make(
            MessageNeed::question,
            KeywordRouter::route(message).restricted(intersection(allowed, questionModules())));
    }
    return GateDecision::nothing(RoutingDecision::Source::keywords);
}

GateDecision augment(const GateDecision& model, const QString& message, const ModuleIDSet& allowed)
{
    // A model verdict of none is final. The keyword router is not asked, so matching words in the
    // message cannot bring modules back.
    if (model.need == MessageNeed::none) {
        return GateDecision::nothing(RoutingDecision::Source::model);
    }
    // The union is made before the restriction, so modules the model named are cut by the same
    // rule as the keyword ones. For a question where the model gives storage and the keywords give
    // network, storage alone can remain.
    const RoutingDecision joined = model.routing.united(KeywordRouter::route(message));
    const ModuleIDSet permitted =
        model.need == MessageNeed::question ? intersection(allowed, questionModules()) : allowed;
    return GateDecision::make(model.need, joined.restricted(permitted));
}

} // namespace PreSendGate

} // namespace olvane
