// AppSidebar: the signed-in window's left column: logo, screens, account row.
#pragma once

#include "app/core/ScreenRouter.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace olvane {

class OVNAvatar;
class OVNIconView;
class OVNLabel;

/// One row of the navigation list: icon, label and, from 1 up, the count in a coral capsule.
class NavItem final : public QAbstractButton
{
    Q_OBJECT

public:
    NavItem(const QString& iconName, bool kestrel, const QString& label, AppScreen screen,
            QWidget* parent = nullptr);

    AppScreen screen() const { return m_screen; }
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    void setBadge(qint64 badge);
    qint64 badge() const { return m_badge; }
    /// The badge's text; empty below 1.
    static QString badgeText(qint64 badge);
    QSize sizeHint() const override { return {236, 41}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppScreen m_screen;
    bool m_current = false;
    bool m_hover = false;
    qint64 m_badge = 0;
    OVNIconView* m_icon;
    OVNLabel* m_label;
};

/// The account row: avatar, name and sub-line, and a gear; selected while settings show.
class AccountRow final : public QAbstractButton
{
    Q_OBJECT

public:
    AccountRow(const QString& initials, const QString& name, const QString& subline,
               const std::optional<QString>& photoURL, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    OVNLabel* nameLabel() const { return m_name; }
    OVNLabel* sublineLabel() const { return m_subline; }

    /// The sub-line's lines in `width`: one line when it fits; else the company name on a line
    /// of its own, shortened in the middle when it must be, and the role after it whole, so that
    /// neither the role nor the end of the name is lost.
    static QStringList sublineLines(const QString& subline, const QFontMetricsF& metrics,
                                    qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_active = false;
    bool m_hover = false;
    OVNLabel* m_name;
    OVNLabel* m_subline;
    OVNIconView* m_gear;
};

/// Offers an update the agent has downloaded: its title, Restart now and Later; pointing at it
/// opens room for the hint above the title.
class UpdateCard final : public QWidget
{
    Q_OBJECT

public:
    UpdateCard(const QString& title, const QString& buttonLabel, const QString& hint,
               QWidget* parent = nullptr);

    OVNLabel* titleLabel() const { return m_title; }
    QAbstractButton* actionButton() const { return m_action; }
    QAbstractButton* laterButton() const { return m_later; }
    OVNLabel* hintLabel() const { return m_hint; }

Q_SIGNALS:
    void action();
    void later();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHover(bool hover);

    OVNLabel* m_title;
    QAbstractButton* m_action;
    QAbstractButton* m_later;
    OVNLabel* m_hint;
    QWidget* m_hintRoom;
};

/// 260 wide on the canvas colour with a rule on its right edge. Company admins also see the
/// "Company" section. Selecting a row or the account row changes the screen through
/// `screenChosen`; the caller sets the selection back with setScreen.
class AppSidebar final : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        AppScreen screen = AppScreen::chat;
        AppRole role = AppRole::standardUser;
        qint64 unreadAlerts = 0;
        QString userName;
        QString userInitials;
        QString userSubline;
        std::optional<QString> userPhotoURL;
        /// The web app's address; the logo does nothing without one.
        std::optional<QUrl> portal;
        std::function<void(const QUrl&)> openURL;
        /// The version of an update that is downloaded and ready, unless the person put it off;
        /// without these there is no update card.
        std::function<std::optional<QString>()> readyUpdateVersion;
        std::function<void()> installUpdateNow;
        std::function<void()> dismissUpdate;
    };

    static constexpr int kWidth = 260;

    explicit AppSidebar(Inputs inputs, QWidget* parent = nullptr);

    void setScreen(AppScreen screen);
    void setUnreadAlerts(qint64 count);
    /// Shows, renews or removes the update card after the ready version changed.
    void refreshUpdate();
    UpdateCard* updateCard() const { return m_updateCard; }
    QList<NavItem*> items() const { return m_items; }
    AccountRow* accountRow() const { return m_account; }
    QWidget* logo() const { return m_logo; }

Q_SIGNALS:
    void screenChosen(AppScreen screen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs m_inputs;
    QList<NavItem*> m_items;
    AccountRow* m_account;
    QWidget* m_logo;
    QVBoxLayout* m_updateBox = nullptr;
    UpdateCard* m_updateCard = nullptr;
    QString m_updateShown;
};

} // namespace olvane
