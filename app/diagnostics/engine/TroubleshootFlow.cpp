// The guided troubleshooting walk.
#include "app/diagnostics/engine/TroubleshootFlow.h"

#include <QSet>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Leads the user through the found problems one node at a time, then to a fallback node. The state
// is the current node id, the merged result and the codes already shown; step() works out what to
// show from these on each call. advance() picks the next problem and records it as shown, so it is
// not offered twice. applyRecheck() merges new results but stays on the node, whereas
// markStillBroken() merges and moves on. markFixed() and escalate() jump straight to a closing
// node.
bool sameModuleSet(const QList<ModuleID>& a, const QList<ModuleID>& b)
{
    return ModuleIDSet(a.cbegin(), a.cend()) == ModuleIDSet(b.cbegin(), b.cend());
}

} // namespace

// Used by step() when a node is missing or has nothing to show. As it is a terminal, isFinished()
// then turns true and the walk ends.
FindingCatalogue::Terminal TroubleshootFlow::builtInTerminal()
{
    return FindingCatalogue::Terminal{
        FindingCatalogue::TerminalKind::contactIT, u"Let's get IT involved"_s,
        u"We couldn't fix this from here. Send the results to IT so they can see what we found."_s};
}

TroubleshootFlow::TroubleshootFlow(std::shared_ptr<const FindingCatalogue> catalogue,
                                   QList<ModuleID> modules, const QString& noFindingsNode,
                                   DiagnosticsResult result)
    : m_catalogue(std::move(catalogue))
    , m_modules(std::move(modules))
    , m_result(std::move(result))
{
    // An unknown node name is replaced before it is stored. The node only matters if advance()
    // finds no problem to show first.
    m_noFindingsNode = hasNode(noFindingsNode) ? noFindingsNode : kContactIT;
    m_nodeId = m_noFindingsNode;
    advance(m_noFindingsNode);
}

TroubleshootFlow TroubleshootFlow::forTopic(const FindingCatalogue::Topic& topic,
                                            std::shared_ptr<const FindingCatalogue> catalogue,
                                            DiagnosticsResult result)
{
    return TroubleshootFlow(std::move(catalogue), topic.modules, topic.ifNoFindings,
                            std::move(result));
}

TroubleshootFlow TroubleshootFlow::forResult(DiagnosticsResult result,
                                             std::shared_ptr<const FindingCatalogue> catalogue)
{
    QString fallback = kAdviceGeneral;
    for (const auto& topic : catalogue->topics) {
        // Order and duplicates do not count, so {b, a} matches a topic with {a, b}. The first
        // match wins; without one the general advice stays.
        if (sameModuleSet(topic.modules, result.modules)) {
            fallback = topic.ifNoFindings;
            break;
        }
    }
    // Copied first because the order in which arguments are evaluated is not fixed: result could
    // already be moved from when its modules are read.
    const auto modules = result.modules;
    return TroubleshootFlow(std::move(catalogue), modules, fallback, std::move(result));
}

TroubleshootFlow::Step TroubleshootFlow::step() const
{
    const auto node = m_catalogue->node(m_nodeId);
    if (!node) {
        return builtInTerminal();
    }
    // A finding goes before advice, and advice before a terminal. If the finding's code cannot be
    // resolved, the later kinds still get their chance.
    if (node->finding) {
        if (auto f = finding(*node->finding)) {
            return *f;
        }
    }
    if (node->advice) {
        return *node->advice;
    }
    if (node->terminal) {
        return *node->terminal;
    }
    return builtInTerminal();
}

bool TroubleshootFlow::isFinished() const
{
    return std::holds_alternative<FindingCatalogue::Terminal>(step());
}

QList<ModuleID> TroubleshootFlow::recheckModules() const
{
    const auto current = step();
    if (const auto* f = std::get_if<Finding>(&current)) {
        // A finding may name its own, narrower recheck; an empty list means all modules of this
        // walk.
        const auto own = m_catalogue->recheckModules(f->code);
        if (!own.isEmpty()) {
            return own;
        }
    }
    return m_modules;
}

QList<Finding> TroubleshootFlow::remainingProblems() const
{
    auto problems = m_result.problems();
    m_catalogue->sortByPriority(problems);
    problems.removeIf([&](const Finding& f) { return m_shownCodes.contains(f.code); });
    return problems;
}

void TroubleshootFlow::markFixed()
{
    go(kResolved);
}

void TroubleshootFlow::escalate()
{
    go(kContactIT);
}

void TroubleshootFlow::applyRecheck(const DiagnosticsResult& recheck)
{
    // Taken before the merge, which may remove the very finding that has to be compared.
    const auto before = step();
    merge(recheck);
    if (const auto* f = std::get_if<Finding>(&before)) {
        // A recheck that left out the finding's module proves nothing about it, so the problem
        // counts as still present even though its code is absent.
        if (!recheck.modules.contains(f->module)) {
            m_lastRecheck = RecheckOutcome::stillPresent;
            return;
        }
        const bool present = std::any_of(recheck.findings.cbegin(), recheck.findings.cend(),
                                         [&](const Finding& r) { return r.code == f->code; });
        m_lastRecheck = present ? RecheckOutcome::stillPresent : RecheckOutcome::cleared;
    }
}

void TroubleshootFlow::markStillBroken(const std::optional<DiagnosticsResult>& recheck)
{
    if (recheck) {
        merge(*recheck);
    }
    QString fallback = kContactIT;
    // Read while m_nodeId still names the failed step, since advance() changes it. The fallback is
    // used only when no unshown problem with a node remains.
    if (const auto node = m_catalogue->node(m_nodeId); node && node->ifStillBroken) {
        fallback = *node->ifStillBroken;
    }
    advance(fallback);
}

void TroubleshootFlow::go(const QString& nodeId)
{
    // The id is not checked here; step() copes with an unknown one. The recheck outcome belonged
    // to the node being left, so it is cleared.
    m_nodeId = nodeId;
    m_lastRecheck.reset();
}

std::optional<Finding> TroubleshootFlow::finding(const QString& code) const
{
    for (const auto& f : m_result.findings) {
        if (f.code == code) {
            return f;
        }
    }
    // After a recheck has cleared a finding, its node is still current. Rebuilding it from the
    // catalogue keeps the step on screen until the user moves on.
    if (const auto entry = m_catalogue->entry(code)) {
        return m_catalogue->finding(FindingDraft(code), entry->module);
    }
    return std::nullopt;
}

void TroubleshootFlow::advance(const QString& fallback)
{
    m_lastRecheck.reset();
    for (const auto& problem : remainingProblems()) {
        const auto node = m_catalogue->node(problem.code);
        // A problem is skipped, and not marked as shown, unless the node under its code presents
        // that same finding.
        if (node && node->finding == problem.code) {
            m_shownCodes.append(problem.code);
            m_nodeId = problem.code;
            return;
        }
    }
    m_nodeId = hasNode(fallback) ? fallback : kContactIT;
}

void TroubleshootFlow::merge(const DiagnosticsResult& recheck)
{
    QList<Finding> findings;
    for (const auto& f : m_result.findings) {
        // Results of rechecked modules are replaced, others kept: with x from module a and y from
        // b, a recheck of a that finds nothing leaves only y, and the modules remain {a, b}.
        if (!recheck.modules.contains(f.module)) {
            findings.append(f);
        }
    }
    findings.append(recheck.findings);

    ModuleIDSet modules(m_result.modules.cbegin(), m_result.modules.cend());
    modules.insert(recheck.modules.cbegin(), recheck.modules.cend());

    m_result.findings = std::move(findings);
    m_result.modules = QList<ModuleID>(modules.cbegin(), modules.cend());
    m_result.redactions.merge(recheck.redactions);
    m_result.finishedAt = recheck.finishedAt;
}

bool operator==(const TroubleshootFlow& a, const TroubleshootFlow& b)
{
    // The same pointer settles it without comparing contents; otherwise both must be non-null
    // before they are dereferenced. Two null catalogues are equal.
    const bool sameCatalogue = a.m_catalogue == b.m_catalogue ||
                               (a.m_catalogue && b.m_catalogue && *a.m_catalogue == *b.m_catalogue);
    return sameCatalogue && a.m_modules == b.m_modules &&
           a.m_noFindingsNode == b.m_noFindingsNode && a.m_nodeId == b.m_nodeId &&
           a.m_result == b.m_result && a.m_shownCodes == b.m_shownCodes &&
           a.m_lastRecheck == b.m_lastRecheck;
}

} // namespace olvane
