// The demonstration courses' menu.
#include "app/compliancescreens/FixMockMenu.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNType.h"
#include "app/fixes/ComplianceFixStore.h"

#include <QMenu>

using namespace Qt::StringLiterals;

namespace olvane {

// The entries are built once here; afterwards only the button's text, colour and visibility
// change, through refresh().
FixMockMenu::FixMockMenu(ComplianceFixStore& store, QWidget* parent)
    : QToolButton(parent)
    , m_store(&store)
    , m_menu(new QMenu(this))
{
    setObjectName(u"fixMockMenu"_s);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFont(OVNType::arial(11));
    setCursor(Qt::PointingHandCursor);
    for (const FixMockScenario scenario : allFixMockScenarios()) {
        QAction* item = m_menu->addAction(label(scenario));
        // The scenario is captured by value, so each entry keeps its own course after the loop
        // ends. The store is held weakly, and an entry chosen once it is gone does nothing.
        connect(item, &QAction::triggered, this, [this, scenario] {
            if (m_store) {
                m_store->setMockScenario(scenario);
            }
        });
    }
    m_menu->addSeparator();
    QAction* off = m_menu->addAction(u"Turn the mock off"_s);
    off->setObjectName(u"mockOff"_s);
    connect(off, &QAction::triggered, this, [this] {
        if (m_store) {
            m_store->setMockScenario(std::nullopt);
        }
    });
    setMenu(m_menu);
    connect(&store, &ComplianceFixStore::changed, this, &FixMockMenu::refresh);
    // The style sheet holds a resolved colour name, so a scheme change has to rebuild it.
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this, &FixMockMenu::refresh);
    // The signals report later changes only; this call sets the first state.
    refresh();
}

void FixMockMenu::refresh()
{
    // Tests the store, then the optional, before anything reads them; the label below dereferences
    // both and relies on this.
    const bool inForce = m_store && m_store->mockScenario && m_store->mockInForce();
    if (inForce) {
        setText(u"Fix mock: "_s + label(*m_store->mockScenario));
        setStyleSheet(u"QToolButton { border: none; color: "_s +
                      OVNColor::muted().resolved().name() + u"; }"_s +
                      u"QToolButton::menu-indicator { image: none; }"_s);
    }
    setVisible(inForce);
}

} // namespace olvane
