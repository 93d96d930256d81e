// OVNSearchField: a single-line search box with a magnifier.
#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;

namespace olvane {

class OVNIconView;

/// The magnifier (12 points, muted) and a borderless text field (Arial 13) 8 points apart,
/// padded 10 points at the sides, 34 points high, on the surface colour with a 1-point outline
/// and 6-point corners. Without a width it takes its container's; with one it is exactly that
/// wide. No submit action, no clear button; `textChanged` is the binding.
class OVNSearchField : public QWidget
{
    Q_OBJECT

public:
    OVNSearchField(const QString& placeholder, std::optional<int> width = std::nullopt,
                   QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    OVNIconView* m_magnifier;
    QLineEdit* m_edit;
};

} // namespace olvane
