// The guided troubleshooting walk: opening node, answers, rechecks and the built-in ending.
#include "app/diagnostics/engine/TroubleshootFlow.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Catalogue = FindingCatalogue;
using Kind = FindingCatalogue::TerminalKind;

// An omitted recheck stays std::nullopt, while DNS below passes a present but empty list. The
// recheck test depends on that second form. The explanation and the single step are filler that no
// test compares.
FindingCatalogue::Entry entry(ModuleID module, FindingSeverity severity, const QString& title,
                              std::optional<QList<ModuleID>> recheck = std::nullopt)
{
    return FindingCatalogue::Entry{module, severity, title, u"why"_s, {u"step"_s}, false, recheck};
}

FindingCatalogue::FlowNode findingNode(const QString& code,
                                       std::optional<QString> ifStillBroken = {})
{
    // A node shows whichever of finding, advice or terminal is filled, so each of the three
    // helpers fills exactly one. The default for ifStillBroken is an empty optional, meaning the
    // node names no follow-up.
    FindingCatalogue::FlowNode node;
    node.finding = code;
    node.ifStillBroken = std::move(ifStillBroken);
    return node;
}

FindingCatalogue::FlowNode adviceNode(const QString& title)
{
    FindingCatalogue::FlowNode node;
    node.advice = FindingCatalogue::Advice{title, u"try this"_s, {}};
    return node;
}

FindingCatalogue::FlowNode terminalNode(Kind kind, const QString& title)
{
    FindingCatalogue::FlowNode node;
    node.terminal = FindingCatalogue::Terminal{kind, title, u"message"_s};
    return node;
}

/// DNS (network, warning) outranks PRINT (print, critical) in catalogue order only within a
/// severity; CRIT_NET is the most important; MISMATCH's node names another code.
std::shared_ptr<const FindingCatalogue> catalogue()
{
    auto c = std::make_shared<FindingCatalogue>();
    // Ranks problems of equal severity. DNS and PRINT are both warnings, and the recheck test
    // expects DNS, the earlier one here, to open the walk.
    c->order = {u"CRIT_NET"_s, u"DNS"_s, u"PRINT"_s, u"MISMATCH"_s, u"NET_OK"_s};
    c->findings = {
        {u"CRIT_NET"_s, entry(ModuleID::network, FindingSeverity::critical, u"Offline"_s)},
        {u"DNS"_s,
         entry(ModuleID::network, FindingSeverity::warning, u"Lookups fail"_s, QList<ModuleID>{})},
        {u"PRINT"_s, entry(ModuleID::print, FindingSeverity::warning, u"Printer stuck"_s,
                           QList<ModuleID>{ModuleID::print, ModuleID::network})},
        {u"MISMATCH"_s, entry(ModuleID::audio, FindingSeverity::warning, u"Muted"_s)},
        {u"NET_OK"_s, entry(ModuleID::network, FindingSeverity::info, u"All clear"_s)},
    };
    // The first topic lists network twice and still has to match a walk over just {network}, so
    // duplicates must not count. Both topics fit that set, and their different advice nodes show
    // that the earlier topic is taken.
    c->topics = {
        {u"net"_s,
         u"Internet"_s,
         {},
         {},
         {ModuleID::network, ModuleID::network},
         u"advice_network"_s},
        {u"net2"_s, u"Internet again"_s, {}, {}, {ModuleID::network}, u"advice_general"_s},
    };
    // CRIT_NET is the one finding node with a still-broken target. MISMATCH exists as a node but
    // carries another code, so it must not count as that problem's own node. The node named empty
    // has nothing filled in, which is different from a node that does not exist.
    c->flow.nodes = {
        {u"CRIT_NET"_s, findingNode(u"CRIT_NET"_s, u"advice_network"_s)},
        {u"DNS"_s, findingNode(u"DNS"_s)},
        {u"PRINT"_s, findingNode(u"PRINT"_s)},
        {u"MISMATCH"_s, findingNode(u"SOMETHING_ELSE"_s)},
        {u"advice_general"_s, adviceNode(u"General"_s)},
        {u"advice_network"_s, adviceNode(u"Network"_s)},
        {u"resolved"_s, terminalNode(Kind::resolved, u"Fixed"_s)},
        {u"contact_it"_s, terminalNode(Kind::contactIT, u"Ask IT"_s)},
        {u"empty"_s, FindingCatalogue::FlowNode{}},
    };
    return c;
}

Finding finding(const QString& code, ModuleID module, FindingSeverity severity)
{
    // The one evidence entry marks a finding that came from a result. describe() relies on it: a
    // finding without evidence is reported as rebuilt from the catalogue.
    return Finding{code, module, severity, code, {}, {}, false, {{u"k"_s, 1}}, {}};
}

DiagnosticsResult result(QList<Finding> findings, QList<ModuleID> modules)
{
    // The finish time is constant so that a recheck can be stamped a known 60 seconds later and
    // recognised after the merge.
    return DiagnosticsResult{std::move(findings),
                             std::move(modules),
                             {},
                             QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC)};
}

QString describe(const TroubleshootFlow::Step& step)
{
    // Turns a step into one comparable string, such as "finding:DNS (catalogue)" when the evidence
    // is empty. The last std::get throws if the step holds neither a finding, an advice nor a
    // terminal.
    if (const auto* f = std::get_if<Finding>(&step)) {
        return u"finding:"_s + f->code + (f->evidence.isEmpty() ? u" (catalogue)"_s : u""_s);
    }
    if (const auto* a = std::get_if<FindingCatalogue::Advice>(&step)) {
        return u"advice:"_s + a->title;
    }
    return u"terminal:"_s + std::get<FindingCatalogue::Terminal>(step).title;
}

TEST(TroubleshootFlow, OpensOnTheMostImportantProblemWithItsOwnNode)
{
    // The critical finding is placed second on purpose, so opening on it cannot come from list
    // order. NET_OK is only informational and must not appear among the remaining problems, which
    // leaves DNS alone there.
    const auto flow = TroubleshootFlow::forResult(
        result({finding(u"DNS"_s, ModuleID::network, FindingSeverity::warning),
                finding(u"CRIT_NET"_s, ModuleID::network, FindingSeverity::critical),
                finding(u"NET_OK"_s, ModuleID::network, FindingSeverity::info)},
               {ModuleID::network}),
        catalogue());
    EXPECT_EQ(describe(flow.step()), u"finding:CRIT_NET"_s);
    EXPECT_EQ(flow.shownCodes(), QStringList{u"CRIT_NET"_s});
    EXPECT_EQ(flow.noFindingsNode(), u"advice_network"_s)
        << "the first topic with the same module set";
    ASSERT_EQ(flow.remainingProblems().size(), 1);
    EXPECT_EQ(flow.remainingProblems()[0].code, u"DNS"_s);
    EXPECT_FALSE(flow.isFinished());
}

TEST(TroubleshootFlow, ProblemsWithoutTheirOwnNodeFallBack)
{
    // Neither problem can be shown: MISMATCH's node names another code and UNLISTED has no node,
    // although it is critical. The walk therefore opens on the node for a result without findings.
    auto flow = TroubleshootFlow::forResult(
        result({finding(u"MISMATCH"_s, ModuleID::audio, FindingSeverity::warning),
                finding(u"UNLISTED"_s, ModuleID::audio, FindingSeverity::critical)},
               {ModuleID::audio}),
        catalogue());
    EXPECT_EQ(flow.nodeId(), u"advice_general"_s) << "no topic has exactly the audio module";
    EXPECT_EQ(describe(flow.step()), u"advice:General"_s);

    // With no nodes at all, the requested start cannot be found and the id becomes contact_it.
    // That node does not exist either, so the step is the built-in terminal and the walk counts as
    // finished.
    TroubleshootFlow emptyCatalogue(std::make_shared<FindingCatalogue>(), {ModuleID::network},
                                    u"advice_general"_s, result({}, {}));
    EXPECT_EQ(emptyCatalogue.nodeId(), u"contact_it"_s);
    EXPECT_EQ(emptyCatalogue.step(), TroubleshootFlow::Step(TroubleshootFlow::builtInTerminal()));
    EXPECT_TRUE(emptyCatalogue.isFinished());
}

TEST(TroubleshootFlow, AnswersMoveTheWalk)
{
    auto flow = TroubleshootFlow::forResult(
        result({finding(u"CRIT_NET"_s, ModuleID::network, FindingSeverity::critical),
                finding(u"PRINT"_s, ModuleID::print, FindingSeverity::warning)},
               {ModuleID::network, ModuleID::print}),
        catalogue());
    EXPECT_EQ(flow.noFindingsNode(), u"advice_general"_s);
    EXPECT_EQ(describe(flow.step()), u"finding:CRIT_NET"_s);

    flow.markStillBroken();
    EXPECT_EQ(describe(flow.step()), u"finding:PRINT"_s)
        << "the next problem wins over the node's still-broken advice";
    EXPECT_EQ(flow.recheckModules(), (QList<ModuleID>{ModuleID::print, ModuleID::network}));

    // Both problems have now been shown and PRINT's node names no follow-up, so the walk ends at
    // contact_it. Later answers are still accepted from an ending, as the calls below show.
    flow.markStillBroken();
    EXPECT_EQ(flow.nodeId(), u"contact_it"_s) << "PRINT has no still-broken node";
    EXPECT_TRUE(flow.isFinished());

    flow.markFixed();
    EXPECT_EQ(describe(flow.step()), u"terminal:Fixed"_s);
    flow.markStillBroken();
    EXPECT_EQ(flow.nodeId(), u"contact_it"_s) << "shown problems are never offered again";
    flow.escalate();
    EXPECT_EQ(describe(flow.step()), u"terminal:Ask IT"_s);
}

TEST(TroubleshootFlow, RecheckMergesAndRecordsTheOutcome)
{
    auto flow = TroubleshootFlow::forResult(
        result({finding(u"DNS"_s, ModuleID::network, FindingSeverity::warning),
                finding(u"PRINT"_s, ModuleID::print, FindingSeverity::warning)},
               {ModuleID::print, ModuleID::network}),
        catalogue());
    ASSERT_EQ(describe(flow.step()), u"finding:DNS"_s);
    EXPECT_EQ(flow.recheckModules(), (QList<ModuleID>{ModuleID::print, ModuleID::network}))
        << "an empty recheck list falls back to the walk's modules";

    // No findings came back, but DNS belongs to network and this recheck covered only audio, so
    // its absence proves nothing. The result is merged all the same: audio turns up in the module
    // list checked further down.
    flow.applyRecheck(result({}, {ModuleID::audio}));
    EXPECT_EQ(flow.lastRecheck(), TroubleshootFlow::RecheckOutcome::stillPresent)
        << "a recheck that missed the finding's module";

    auto recheck = result({finding(u"NET_OK"_s, ModuleID::network, FindingSeverity::info)},
                          {ModuleID::network});
    recheck.finishedAt = recheck.finishedAt.addSecs(60);
    recheck.redactions.counts.insert(u"email"_s, 2);
    flow.applyRecheck(recheck);
    EXPECT_EQ(flow.lastRecheck(), TroubleshootFlow::RecheckOutcome::cleared);
    EXPECT_EQ(flow.nodeId(), u"DNS"_s) << "a recheck never moves the walk";
    // The recheck removed DNS from the result while the walk still stands on its node, so the step
    // is built from the catalogue entry and has no evidence.
    EXPECT_EQ(describe(flow.step()), u"finding:DNS (catalogue)"_s);
    QStringList codes;
    for (const auto& f : flow.result().findings) {
        codes.append(f.code);
    }
    // The merge works by module. Network was rechecked, so DNS goes and NET_OK comes in; print was
    // not, so PRINT stays.
    EXPECT_EQ(codes, (QStringList{u"PRINT"_s, u"NET_OK"_s}));
    EXPECT_EQ(flow.result().modules,
              (QList<ModuleID>{ModuleID::audio, ModuleID::network, ModuleID::print}));
    EXPECT_EQ(flow.result().finishedAt, recheck.finishedAt);
    EXPECT_EQ(flow.result().redactions.counts.value(u"email"_s), 2);

    flow.markStillBroken();
    EXPECT_EQ(flow.lastRecheck(), std::nullopt) << "moving clears the recheck outcome";
    EXPECT_EQ(describe(flow.step()), u"finding:PRINT"_s);
}

TEST(TroubleshootFlow, EmptyNodesAndMissingNodesShowTheBuiltInEnding)
{
    // Here the start node exists but is empty, so its id is kept and only the step falls back to
    // the built-in ending. In the empty catalogue above the id changed as well.
    TroubleshootFlow flow(catalogue(), {ModuleID::network}, u"empty"_s, result({}, {}));
    EXPECT_EQ(flow.nodeId(), u"empty"_s);
    EXPECT_EQ(flow.step(), TroubleshootFlow::Step(TroubleshootFlow::builtInTerminal()));
    EXPECT_EQ(TroubleshootFlow::builtInTerminal().title, u"Let's get IT involved"_s);
}

} // namespace
} // namespace olvane
