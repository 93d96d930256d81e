// BannerView: the full-width strip above the transcript: an icon, one sentence and up to two
// buttons, in a tone's colours.
#pragma once

#include "app/design/OVNTone.h"

#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace olvane {

class OVNIconView;
class OVNLabel;

/// What a banner shows: a symbol name, its tone, the sentence and the optional button labels.
struct Banner
{
    QString icon;
    OVNTone tone = OVNTone::neutral;
    QString text;
    std::optional<QString> primary;
    std::optional<QString> secondary;

    friend bool operator==(const Banner&, const Banner&) = default;
};

/// Draws a `Banner` (outside text as plain text, wrapping) with the second button left of the
/// main one; presses come out as `primaryClicked` and `secondaryClicked`. Holds no chat state.
class BannerView : public QWidget
{
    Q_OBJECT

public:
    explicit BannerView(Banner banner, QWidget* parent = nullptr);

    const Banner& banner() const { return m_banner; }
    void setBanner(Banner banner);

    OVNIconView* iconView() const { return m_icon; }
    OVNLabel* textLabel() const { return m_text; }
    /// Null when the banner has no such button.
    QAbstractButton* primaryButton() const { return m_primary; }
    QAbstractButton* secondaryButton() const { return m_secondary; }

Q_SIGNALS:
    void primaryClicked();
    void secondaryClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildButtons();

    Banner m_banner;
    OVNIconView* m_icon;
    OVNLabel* m_text;
    QAbstractButton* m_primary = nullptr;
    QAbstractButton* m_secondary = nullptr;
};

} // namespace olvane
