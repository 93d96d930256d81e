// WhatWeCheckedView: the collapsible list of the areas a diagnostics run covered and what it found.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace olvane {

class FindingSeverityBadge;
class OVNIconView;
class OVNLabel;

/// The plain word for a diagnostic area ("sound" for audio, the system's name for system, ...).
QString areaWord(ModuleID module);
/// "What we checked: " and the area words in the given order, joined by ", ".
QString whatWeCheckedLabel(const QList<ModuleID>& modules);
/// "key: value" pairs, keys in code-point order, values in their display form (decimal
/// integers, two-decimal numbers with a point whatever the locale), joined by " · ".
QString evidenceLine(const Evidence& evidence);
/// A copy of the findings, most serious first, then in the catalogue's order, then by code.
QList<Finding> findingsInPriorityOrder(const DiagnosticsResult& result,
                                       const FindingCatalogue& catalogue);

/// Closed: one line naming the areas. Open: every finding with its badge, title and evidence
/// (selectable, to copy). Copies what it is given; the catalogue is read once, for the order.
class WhatWeCheckedView : public QWidget
{
    Q_OBJECT

public:
    struct Entry
    {
        QString code;
        FindingSeverityBadge* badge;
        OVNLabel* title;
        /// Null when the finding has no evidence.
        OVNLabel* evidence;
    };

    WhatWeCheckedView(const DiagnosticsResult& result, const FindingCatalogue& catalogue,
                      QWidget* parent = nullptr);

    /// Shows another result in the same place; an opened section stays open.
    void setResult(const DiagnosticsResult& result, const FindingCatalogue& catalogue);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    QAbstractButton* disclosure() const { return m_disclosure; }
    OVNLabel* label() const { return m_label; }
    /// Null unless the run found nothing.
    OVNLabel* noFindingsLabel() const { return m_noFindings; }
    const QList<Entry>& entries() const { return m_entries; }
    QWidget* content() const { return m_content; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void rebuildContent();

    DiagnosticsResult m_result;
    QList<Finding> m_ordered;
    bool m_expanded = false;
    QAbstractButton* m_disclosure;
    OVNIconView* m_chevron;
    OVNLabel* m_label;
    QWidget* m_content;
    QVBoxLayout* m_contentStack;
    OVNLabel* m_noFindings = nullptr;
    QList<Entry> m_entries;
};

} // namespace olvane
