// FilterDropdown, DropdownOption and GroupBand: the dropdown filters and group headings of the
// all-devices and people screens.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace olvane {

/// One row of a dropdown's list: the option (bold with a coral check mark when chosen), the
/// canvas colour under the pointer.
class DropdownOption final : public QAbstractButton
{
    Q_OBJECT

public:
    DropdownOption(const QString& label, bool isSelected, QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    bool hover() const { return m_hover; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_selected;
    bool m_hover = false;
};

/// The floating list of a dropdown: a rounded panel with a shadow, at least 190 points wide and at
/// most `kMaxHeight` high (longer lists scroll inside it).
class DropdownList final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinWidth = 190;
    static constexpr int kMaxHeight = 320;
    /// Room around the panel for its shadow.
    static constexpr int kShadowSide = 16;
    static constexpr int kShadowTop = 4;
    static constexpr int kShadowBottom = 28;

    DropdownList(const QStringList& options, const QString& current, QWidget* parent);
    /// The panel's own rectangle inside the widget.
    QRect panelRect() const;
    QScrollArea* scrollArea() const { return m_scroll; }
    QList<DropdownOption*> rows() const;

Q_SIGNALS:
    void selected(const QString& option);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QScrollArea* m_scroll;
};

/// A filter button that shows its name until a value other than the first option is chosen, and,
/// while its owner marks it open, the list of options hanging 4 points under it over the content
/// of `overlay`. It never opens, closes or chooses by itself: it reports presses.
class FilterDropdown final : public QAbstractButton
{
    Q_OBJECT

public:
    FilterDropdown(const QString& label, QWidget* overlay, QWidget* parent = nullptr);
    ~FilterDropdown() override;

    /// The owner's state: the chosen value, the options (the first means no filter), open or not.
    void setState(const QString& current, const QStringList& options, bool isOpen);

    const QString& label() const { return m_label; }
    const QString& current() const { return m_current; }
    const QStringList& options() const { return m_options; }
    bool isOpen() const { return m_list != nullptr; }
    bool hover() const { return m_hover; }
    /// No options, or a value other than the first option.
    bool isSet() const;
    /// The name while not set, else the value.
    QString shownText() const;
    /// The open list; null while closed.
    DropdownList* list() const { return m_list; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    /// The trigger was pressed.
    void toggleRequested();
    /// An option of the list was pressed.
    void optionChosen(const QString& option);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeList();

    QString m_label;
    QString m_current;
    QStringList m_options;
    QPointer<QWidget> m_overlay;
    QPointer<DropdownList> m_list;
    bool m_hover = false;
};

/// The heading above one group of a list: the name in capitals and its count of people, or, in
/// place of that count, a trailing text at the right edge; a line along its top.
class GroupBand final : public QWidget
{
    Q_OBJECT

public:
    GroupBand(const QString& name, qint64 count, std::optional<QString> trailing = std::nullopt,
              QWidget* parent = nullptr);

    /// "<n> person" for exactly one, "<n> people" otherwise.
    static QString countText(qint64 count);
    const QString& name() const { return m_name; }
    qint64 count() const { return m_count; }
    const std::optional<QString>& trailing() const { return m_trailing; }
    void setCount(qint64 count, std::optional<QString> trailing = std::nullopt);
    void setName(const QString& name);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qint64 m_count;
    std::optional<QString> m_trailing;
};

} // namespace olvane
