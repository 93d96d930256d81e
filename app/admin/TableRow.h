// TableRow: what the rows of the administrators' tables share: their cells' layout, the hover
// colour, the line along their top, the click and the compact layout below a width.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace olvane {

/// The surface colour, the canvas colour under the pointer and a line along the top; a left
/// click released inside reports `clicked`. Narrower than `compactBelow` it calls
/// `setCompact(true)`, and `setCompact(false)` again once wide enough.
class TableRow : public QWidget
{
    Q_OBJECT

public:
    bool hover() const { return m_hover; }
    bool isCompact() const { return m_compact; }

Q_SIGNALS:
    void clicked();

protected:
    TableRow(int compactBelow, QWidget* parent);

    /// The row's cells, left to right.
    QHBoxLayout* cells() const { return m_cells; }
    /// A cell that shares the free width equally with the other flexible cells: `lead` (an
    /// avatar or a picture) `spacing` points before a column of lines, returned empty.
    QVBoxLayout* addFlexibleCell(QWidget* lead, int spacing);
    virtual void setCompact(bool compact) = 0;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_compactBelow;
    QHBoxLayout* m_cells;
    bool m_compact = false;
    bool m_hover = false;
};

} // namespace olvane
