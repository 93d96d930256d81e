// DeviceSections: the pieces the this-device pages are built from: a stat card, the warning line
// under a figure, the row of another device, and a page's column.
#pragma once

#include "app/devicescreens/ThisDeviceRules.h"
#include "app/platform/CompanyRecords.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace olvane {

class ModelPictureSource;
class OVNLabel;

/// A triangle and a short text in the error colour, under a figure that needs attention.
class HealthWarning final : public QWidget
{
    Q_OBJECT

public:
    explicit HealthWarning(const QString& text, QWidget* parent = nullptr);
};

/// A card with an upper-case caption over its content, 18 points in. Hoverable cards outline
/// themselves in coral under the pointer, show the pointing hand and run their action on a
/// click; other cards never react.
class StatCard final : public QWidget
{
    Q_OBJECT

public:
    StatCard(const QString& label, bool hoverable, std::function<void()> action,
             QWidget* parent = nullptr);

    QVBoxLayout* content() const { return m_content; }
    bool hover() const { return m_hover; }
    bool isHoverable() const { return m_hoverable; }

    /// A card showing `text`: figure and unit, warning, sentence, track and footnote, with
    /// the arrow of a card that opens a page.
    static StatCard* of(const StatCardText& text, bool hoverable, std::function<void()> action,
                        QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_hoverable;
    bool m_hover = false;
    std::function<void()> m_action;
    QVBoxLayout* m_content;
};

/// One of the person's other devices: picture, name, model and last report, the management
/// marks and the reporting badge. Canvas-coloured under the pointer; a click opens it.
class OtherDeviceRow final : public QWidget
{
    Q_OBJECT

public:
    OtherDeviceRow(const PlatformAsset& asset, ModelPictureSource* pictures,
                   const std::function<QString(const QDateTime&)>& relative, const QDateTime& now,
                   QWidget* parent = nullptr);

    const PlatformAsset& asset() const { return m_asset; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PlatformAsset m_asset;
    bool m_hover = false;
};

/// A label in Arial at `points`, wrapping when `wrap`.
OVNLabel* deviceText(const QString& text, double points, int weight, bool muted, bool wrap = true,
                     QWidget* parent = nullptr);

/// The plain "← This device" button of the detail pages.
QWidget* backToThisDevice(std::function<void()> back, QWidget* parent);

/// The detail pages' frame: a scroll area around a leading-aligned column (spacing 24, padded 40
/// and 32). Returns the column.
QVBoxLayout* pageColumn(QWidget* page);

} // namespace olvane
