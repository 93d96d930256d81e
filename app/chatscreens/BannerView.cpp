// BannerView: layout and tone colours of the strip.
#include "app/chatscreens/BannerView.h"

#include "app/chatscreens/ChatControls.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNTonePalette.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPainter>

namespace olvane {

// Shows one Banner at a time. The constructor creates the icon and text once, then setBanner,
// which also serves later changes, fills them in, recreates the optional buttons and asks for a
// repaint, since paintEvent takes the background from the stored banner's tone. Button clicks are
// passed on as the view's own signals.
BannerView::BannerView(Banner banner, QWidget* parent)
    : QWidget(parent)
    , m_banner(std::move(banner))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(10);
    m_icon = new OVNIconView(OVNIcon(m_banner.icon), 14, QFont::Normal, this);
    m_text = wrappingLabel(m_banner.text, OVNType::arial(12.5), OVNColor::ink(), this);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The sentence takes the room the buttons leave, so there is no separate spacer.
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    // The argument is copied before setBanner assigns to m_banner, so passing the member itself is
    // fine.
    setBanner(m_banner);
}

void BannerView::setBanner(Banner banner)
{
    m_banner = std::move(banner);
    const OVNToneColors colors = toneColors(m_banner.tone);
    m_icon->setIcon(OVNIcon(m_banner.icon));
    m_icon->setColor(colors.foreground);
    m_text->setText(m_banner.text);
    m_text->setColor(colors.foreground);
    rebuildButtons();
    update();
}

void BannerView::rebuildButtons()
{
    // Deleting a widget also takes it out of the layout. Both pointers are null on the first call,
    // where delete does nothing, and are cleared again so that a banner without a button reports
    // null.
    delete m_secondary;
    delete m_primary;
    m_secondary = nullptr;
    m_primary = nullptr;
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Added before the primary button, as the order of adding is the order from left to right.
    if (m_banner.secondary) {
        m_secondary = new OVNGhostButton(*m_banner.secondary, true, this);
        connect(m_secondary, &QAbstractButton::clicked, this, &BannerView::secondaryClicked);
        row->addWidget(m_secondary, 0, Qt::AlignVCenter);
    }
    if (m_banner.primary) {
        m_primary = new OVNPrimaryButton(*m_banner.primary, true, false, this);
        connect(m_primary, &QAbstractButton::clicked, this, &BannerView::primaryClicked);
        row->addWidget(m_primary, 0, Qt::AlignVCenter);
    }
}

void BannerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), toneColors(m_banner.tone).background.resolved());
}

} // namespace olvane
