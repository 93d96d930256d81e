// WhatWeCheckedView: area words, evidence lines and the disclosure section.
#include "app/chatscreens/WhatWeCheckedView.h"

#include "app/chatscreens/FindingSeverityBadge.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "base/text/TextUnits.h"
#include "os/SystemWords.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace olvane {
namespace {

/// The header of the section: the whole row toggles it, by pointer or by Space.
class DisclosureButton final : public QAbstractButton
{
public:
    explicit DisclosureButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

    // The button's size is that of the header layout installed on it; until there is one, the size
    // is invalid and so gives no hint.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // QAbstractButton leaves painting to its subclasses. Nothing is drawn here because the chevron
    // and label are child widgets that paint themselves.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

QString areaWord(ModuleID module)
{
    switch (module) {
    case ModuleID::network:
        return QStringLiteral("network");
    case ModuleID::print:
        return QStringLiteral("printing");
    case ModuleID::audio:
        return QStringLiteral("sound");
    case ModuleID::bluetooth:
        return QStringLiteral("Bluetooth");
    case ModuleID::process:
        return QStringLiteral("apps");
    case ModuleID::log:
        return QStringLiteral("system log");
    case ModuleID::storage:
        return QStringLiteral("storage");
    case ModuleID::system:
        return SystemWords::systemName();
    case ModuleID::notification:
        return QStringLiteral("sleep and wake");
    case ModuleID::display:
        return QStringLiteral("displays");
    case ModuleID::hardware:
        return QStringLiteral("hardware");
    }
    // Reached only by a value that no case names. The switch has no default, so compilers that
    // check enum switches can report a module added without a word.
    return toString(module);
}

namespace {

// The value's display form, with numbers written the same under every locale: the C library's
// "%.2f" takes its decimal mark from LC_NUMERIC, which the application object sets from the
// person's locale.
QString evidenceDisplay(const EvidenceValue& value)
{
    // Only values stored as a double take this path; the rest keep their own display string.
    // 3.14159 becomes "3.14" and 0.5 becomes "0.50".
    if (const auto number = value.doubleValue(); value.isDouble() && number) {
        // Fixed notation writes out every digit: the largest double has 309 before the point, so
        // with sign, point and two decimals it needs 313 characters.
        char buffer[400];
        const auto written =
            std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::fixed, 2);
        if (written.ec == std::errc()) {
            return QString::fromLatin1(buffer, written.ptr - buffer);
        }
    }
    return value.displayString();
}

} // namespace

QString whatWeCheckedLabel(const QList<ModuleID>& modules)
{
    QStringList words;
    for (ModuleID module : modules) {
        words << areaWord(module);
    }
    return QStringLiteral("What we checked: ") + words.join(QStringLiteral(", "));
}

QString evidenceLine(const Evidence& evidence)
{
    // The map orders keys by UTF-16 unit, which puts U+E000..U+FFFF after supplementary
    // characters; people and the other screens read code-point order.
    QStringList keys = evidence.keys();
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString& a, const QString& b) { return scalarLess(a, b); });
    QStringList pieces;
    for (const QString& key : keys) {
        // The key was taken from this same map, so find has a result to dereference. Doubles of
        // 0.5 under "loss" and 12 under "rtt" give "loss: 0.50 · rtt: 12.00".
        pieces << key + QStringLiteral(": ") + evidenceDisplay(*evidence.find(key));
    }
    return pieces.join(QStringLiteral(" \u00B7 "));
}

QList<Finding> findingsInPriorityOrder(const DiagnosticsResult& result,
                                       const FindingCatalogue& catalogue)
{
    // Sorts a copy, so the caller's result keeps its own order.
    QList<Finding> ordered = result.findings;
    catalogue.sortByPriority(ordered);
    return ordered;
}

WhatWeCheckedView::WhatWeCheckedView(const DiagnosticsResult& result,
                                     const FindingCatalogue& catalogue, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_disclosure = new DisclosureButton(this);
    auto* header = new QHBoxLayout(m_disclosure);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    m_chevron = new OVNIconView(OVNIcon("chevron.right"), 10, QFont::Bold, m_disclosure);
    m_chevron->setColor(OVNColor::muted());
    m_label = new OVNLabel(QString(), OVNType::arial(12), OVNColor::muted(), m_disclosure);
    m_label->setWordWrap(true);
    // A button's children would otherwise take its button-text role, not their own colour.
    m_label->setForegroundRole(QPalette::WindowText);
    // With mouse events passing through the label and chevron, a click on either reaches the
    // button beneath and toggles it.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    header->addWidget(m_chevron, 0, Qt::AlignVCenter);
    header->addWidget(m_label, 1);
    stack->addWidget(m_disclosure);
    // A click changes the button's checked state first and then arrives here, so pointer, keyboard
    // and direct calls all end in setExpanded.
    connect(m_disclosure, &QAbstractButton::toggled, this, &WhatWeCheckedView::setExpanded);

    m_content = new QWidget(this);
    m_contentStack = new QVBoxLayout(m_content);
    m_contentStack->setContentsMargins(0, 8, 0, 0);
    m_contentStack->setSpacing(10);
    m_contentStack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_content->setVisible(false);
    stack->addWidget(m_content);

    // Comes last because it writes to the label, the disclosure button and the content layout
    // created above.
    setResult(result, catalogue);
}

// Replaces the data and the entries but leaves m_expanded alone, so an open section stays open
// when a new result arrives.
void WhatWeCheckedView::setResult(const DiagnosticsResult& result,
                                  const FindingCatalogue& catalogue)
{
    m_result = result;
    m_ordered = findingsInPriorityOrder(result, catalogue);
    m_label->setText(whatWeCheckedLabel(result.modules));
    m_disclosure->setAccessibleName(m_label->text());
    rebuildContent();
}

void WhatWeCheckedView::setExpanded(bool expanded)
{
    // Ends calls that change nothing, so expandedChanged is sent only for a real change.
    if (m_expanded == expanded) {
        return;
    }
    m_expanded = expanded;
    {
        // When the call came from code and not from a click, setChecked changes the button and
        // would emit toggled, leading back into this method. After a click the button already has
        // this state and the line has no effect.
        const QSignalBlocker quiet(m_disclosure);
        m_disclosure->setChecked(expanded);
    }
    m_chevron->setIcon(OVNIcon(expanded ? "chevron.down" : "chevron.right"));
    m_content->setVisible(expanded);
    Q_EMIT expandedChanged(expanded);
}

void WhatWeCheckedView::rebuildContent()
{
    // takeAt hands over the layout item but not its widget, so both are deleted. Deleting an
    // entry's widget also deletes the badge, title and evidence label inside it.
    while (QLayoutItem* item = m_contentStack->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The entries hold pointers to the widgets just deleted, and m_noFindings may be one of them,
    // so both are reset before anything new is built.
    m_entries.clear();
    m_noFindings = nullptr;
    if (m_ordered.isEmpty()) {
        m_noFindings = new OVNLabel(QStringLiteral("No findings."), OVNType::arial(12),
                                    OVNColor::muted(), m_content);
        m_contentStack->addWidget(m_noFindings);
        return;
    }
    for (const Finding& finding : m_ordered) {
        auto* entry = new QWidget(m_content);
        auto* entryStack = new QVBoxLayout(entry);
        entryStack->setContentsMargins(0, 0, 0, 0);
        entryStack->setSpacing(3);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* badge = new FindingSeverityBadge(finding.severity, entry);
        auto* title =
            new OVNLabel(finding.title, OVNType::arial(12.5, QFont::Bold), OVNColor::ink(), entry);
        title->setWordWrap(true);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        row->addWidget(title, 1, Qt::AlignVCenter);
        entryStack->addLayout(row);
        // Stays null for a finding without evidence, and is stored that way in m_entries; code
        // that reads the entries has to check it.
        OVNLabel* evidence = nullptr;
        if (!finding.evidence.isEmpty()) {
            evidence = new OVNLabel(evidenceLine(finding.evidence), OVNType::courierNew(11),
                                    OVNColor::muted(), entry);
            evidence->setWordWrap(true);
            evidence->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
            entryStack->addWidget(evidence);
        }
        m_contentStack->addWidget(entry);
        // Appended in the order the widgets are added, so entry i describes the i-th finding
        // shown.
        m_entries.append({finding.code, badge, title, evidence});
    }
}

} // namespace olvane
