// TableRow: what the rows of the administrators' tables share.
#include "app/admin/TableRow.h"

#include "app/design/OVNColor.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace olvane {

// Rows start out wide: m_compact is false until the first resize says otherwise, so a subclass
// builds its wide layout and setCompact is first called with true.
TableRow::TableRow(int compactBelow, QWidget* parent)
    : QWidget(parent)
    , m_compactBelow(compactBelow)
    , m_cells(new QHBoxLayout(this))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One more point on top for the line above the row.
    m_cells->setContentsMargins(16, 13, 16, 12);
    m_cells->setSpacing(16);
}

QVBoxLayout* TableRow::addFlexibleCell(QWidget* lead, int spacing)
{
    auto* cell = new QWidget(this);
    // Ignored leaves the cell's own width hint out of the sum, so the stretch of 1 alone divides
    // the free width and a long text can't push its column wider than the others.
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(lead);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    m_cells->addWidget(cell, 1);
    return lines;
}

void TableRow::resizeEvent(QResizeEvent* event)
{
    // The bound itself is wide: with 600, a width of 599 is compact and 600 is not. Comparing with
    // the last state keeps setCompact to real crossings.
    const bool compact = width() < m_compactBelow;
    if (compact != m_compact) {
        m_compact = compact;
        setCompact(compact);
    }
    QWidget::resizeEvent(event);
}

void TableRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), (m_hover ? OVNColor::canvas() : OVNColor::surface()).resolved());
    painter.fillRect(QRect(0, 0, width(), 1), OVNColor::line().resolved());
}

void TableRow::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void TableRow::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void TableRow::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes Qt send the release here even when the pointer has left the row,
    // which is why the release checks the position.
    event->accept();
}

void TableRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

} // namespace olvane
