// ChatConvRow: one conversation in the chat window's sidebar list.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace olvane {

class OVNBadge;
class OVNIconView;
class OVNLabel;

/// Draws one conversation: a coral bar and the surface colour when selected (the page colour
/// under the pointer otherwise), the title cut to one line with "…", the age, an optional icon
/// and `ok` badge, and one hover action whose press comes out as `actionTriggered`. The action
/// shows and takes clicks only while the pointer is over the row. The row has no click of its
/// own: the list makes rows selectable. All texts are plain text.
class ChatConvRow : public QWidget
{
    Q_OBJECT

public:
    /// The hover action: a symbol name and its tooltip and accessible name.
    struct RowAction
    {
        QString icon;
        QString help;

        friend bool operator==(const RowAction&, const RowAction&) = default;
    };

    struct Inputs
    {
        QString title;
        QString relativeTime;
        bool isSelected = false;
        std::optional<QString> icon;
        std::optional<QString> badge;
        std::optional<RowAction> action;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit ChatConvRow(Inputs inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(Inputs inputs);

    bool hover() const { return m_hover; }

    OVNLabel* titleLabel() const { return m_title; }
    OVNLabel* timeLabel() const { return m_time; }
    /// Null when the row has none.
    OVNIconView* iconView() const { return m_icon; }
    OVNBadge* badgeView() const { return m_badge; }
    QAbstractButton* actionButton() const { return m_action; }

Q_SIGNALS:
    void actionTriggered();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void setHover(bool hover);
    void applyHover();

    Inputs m_inputs;
    bool m_hover = false;
    QWidget* m_line;
    OVNLabel* m_title;
    OVNLabel* m_time;
    OVNIconView* m_icon = nullptr;
    OVNBadge* m_badge = nullptr;
    QAbstractButton* m_action = nullptr;
};

} // namespace olvane
