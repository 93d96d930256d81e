// FixMockMenu: the menu of demonstration fix courses, shown while one is in force.
#pragma once

#include "app/fixes/ComplianceFixStore.h"

#include <QPointer>
#include <QToolButton>

class QMenu;

namespace olvane {

/// "Fix mock: <course>" in Arial 11 as a borderless menu button listing every course in order
/// and "Turn the mock off". Hidden while no course is in force, which outside a development build
/// (or a platform on this computer) is always.
class FixMockMenu final : public QToolButton
{
    Q_OBJECT

public:
    explicit FixMockMenu(ComplianceFixStore& store, QWidget* parent = nullptr);

    QMenu* scenarioMenu() const { return m_menu; }
    /// Follows the store's course.
    void refresh();

private:
    QPointer<ComplianceFixStore> m_store;
    QMenu* m_menu;
};

} // namespace olvane
