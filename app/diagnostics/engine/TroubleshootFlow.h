// TroubleshootFlow: the state of one guided troubleshooting walk over a diagnostics result.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace olvane {

/// A plain value: it never runs diagnostics itself. The owner runs rechecks and hands their results
/// in.
class TroubleshootFlow
{
public:
    enum class RecheckOutcome { cleared, stillPresent };
    /// A finding with its steps, general advice, or an ending.
    using Step = std::variant<Finding, FindingCatalogue::Advice, FindingCatalogue::Terminal>;

    static inline const QString kResolved = QStringLiteral("resolved");
    static inline const QString kContactIT = QStringLiteral("contact_it");
    static inline const QString kAdviceGeneral = QStringLiteral("advice_general");
    /// The ending used when the current node is missing or carries nothing usable.
    static FindingCatalogue::Terminal builtInTerminal();

    TroubleshootFlow(std::shared_ptr<const FindingCatalogue> catalogue, QList<ModuleID> modules,
                     const QString& noFindingsNode, DiagnosticsResult result);
    /// Walks a catalogue topic: its modules and its no-findings node.
    static TroubleshootFlow forTopic(const FindingCatalogue::Topic& topic,
                                     std::shared_ptr<const FindingCatalogue> catalogue,
                                     DiagnosticsResult result);
    /// Walks a diagnostics result: its modules, and the no-findings node of the first topic whose
    /// modules are the result's (as sets), else the general advice.
    static TroubleshootFlow forResult(DiagnosticsResult result,
                                      std::shared_ptr<const FindingCatalogue> catalogue);

    Step step() const;
    bool isFinished() const;
    QList<ModuleID> recheckModules() const;
    /// The problems not yet moved to, in priority order.
    QList<Finding> remainingProblems() const;

    void markFixed();
    /// Folds a recheck into the result without moving.
    void applyRecheck(const DiagnosticsResult& recheck);
    void markStillBroken(const std::optional<DiagnosticsResult>& recheck = std::nullopt);
    void escalate();

    const FindingCatalogue& catalogue() const { return *m_catalogue; }
    const QList<ModuleID>& modules() const { return m_modules; }
    const QString& noFindingsNode() const { return m_noFindingsNode; }
    const QString& nodeId() const { return m_nodeId; }
    const DiagnosticsResult& result() const { return m_result; }
    const QStringList& shownCodes() const { return m_shownCodes; }
    std::optional<RecheckOutcome> lastRecheck() const { return m_lastRecheck; }

    friend bool operator==(const TroubleshootFlow& a, const TroubleshootFlow& b);

private:
    bool hasNode(const QString& id) const { return m_catalogue->node(id).has_value(); }
    void go(const QString& nodeId);
    std::optional<Finding> finding(const QString& code) const;
    void advance(const QString& fallback);
    void merge(const DiagnosticsResult& recheck);

    std::shared_ptr<const FindingCatalogue> m_catalogue;
    QList<ModuleID> m_modules;
    QString m_noFindingsNode;
    QString m_nodeId;
    DiagnosticsResult m_result;
    QStringList m_shownCodes;
    std::optional<RecheckOutcome> m_lastRecheck;
};

} // namespace olvane
