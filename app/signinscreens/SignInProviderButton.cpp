// SignInProviderButton: the large Google and Microsoft buttons of the sign-in screen.
#include "app/signinscreens/SignInProviderButton.h"

#include "app/design/OVNAssets.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"
#include "app/signinscreens/MicrosoftMark.h"

#include <QPainter>
#include <QVariantAnimation>

namespace olvane {

namespace {

// Draws one provider's button by hand, either idle with the provider's icon or busy with a turning
// ring. setBusy switches between the two: it changes the title, resets the angle and starts or
// stops the animation, whose steps store a new angle and ask for a repaint. paintEvent then
// centres the icon or ring and the title as one group.
constexpr int kGap = 12;
constexpr double kSpinnerSide = 16 * 0.8;

} // namespace

SignInProviderButton::SignInProviderButton(SignInScreenModel::Provider provider, QWidget* parent)
    : QAbstractButton(parent)
    , m_provider(provider)
    , m_spin(new QVariantAnimation(this))
{
    setFixedSize(300, 48);
    setFont(OVNType::arial(15, QFont::DemiBold));
    setText(idleTitle(provider));
    setObjectName(provider == SignInScreenModel::Provider::google
                      ? QStringLiteral("googleButton")
                      : QStringLiteral("microsoftButton"));
    // One turn a second, repeated until stopped. The jump from 360 back to 0 doesn't show, as both
    // are the same angle.
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
    });
}

QString SignInProviderButton::idleTitle(SignInScreenModel::Provider provider)
{
    return provider == SignInScreenModel::Provider::google
               ? QStringLiteral("Sign in with Google")
               : QStringLiteral("Sign in with Microsoft");
}

void SignInProviderButton::setBusy(bool busy)
{
    // Setting the same state again must not restart the animation, or the ring would jump back to
    // its starting angle.
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    setText(busy ? QStringLiteral("Opening browser…") : idleTitle(m_provider));
    m_angle = 0;
    if (busy) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
    update();
}

QColor SignInProviderButton::contentColor() const
{
    return m_provider == SignInScreenModel::Provider::google ? QColor(Qt::white)
                                                             : QColor::fromRgbF(0.1f, 0.1f, 0.1f);
}

void SignInProviderButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A busy button keeps its full strength even when disabled, so the one showing the running
    // sign-in stands out from the other, which is dimmed.
    if (!isEnabled() && !m_busy) {
        painter.setOpacity(0.6);
    } else if (isDown()) {
        painter.setOpacity(0.8);
    }
    const bool google = m_provider == SignInScreenModel::Provider::google;
    if (google) {
        OVNPaint::panel(painter, rect(), 8,
                        OVNAssets::color(QStringLiteral("BrandCoral"))->resolved(), std::nullopt);
    } else {
        QColor border = OVNAssets::color(QStringLiteral("BrandGraphite"))->resolved();
        border.setAlphaF(0.35f);
        OVNPaint::panel(painter, rect(), 8, QColor(Qt::white), border);
    }

    const QColor content = contentColor();
    const double iconSide = m_busy ? kSpinnerSide : (google ? 18 : 16);
    const QFontMetricsF metrics(font());
    const double titleWidth = metrics.horizontalAdvance(text());
    // Icon, gap and title are centred as one block. For Google with a title 150 wide, the total is
    // 18 + 12 + 150 = 180, so the icon starts at 60 and the title at 90.
    const double total = iconSide + kGap + titleWidth;
    const double left = (width() - total) / 2;
    const QRectF icon(left, (height() - iconSide) / 2, iconSide, iconSide);

    if (m_busy) {
        // A spinning three-quarter ring in the content colour.
        painter.setPen(QPen(content, 1.75, Qt::SolidLine, Qt::RoundCap));
        // The pen is 1.75 wide and reaches 0.875 outside its path, so an inset of 1 keeps the
        // whole stroke within the icon's square.
        const QRectF ring = icon.adjusted(1, 1, -1, -1);
        // drawArc counts in sixteenths of a degree, anticlockwise when positive, so the negated
        // angle turns the ring clockwise. The span of 270 × 16 = 4320 is three quarters of a
        // circle.
        painter.drawArc(ring, static_cast<int>(-m_angle * 16), 270 * 16);
    } else if (google) {
        painter.drawPixmap(icon.topLeft(),
                           OVNSymbols::pixmap(QStringLiteral("g.circle.fill"), iconSide, content,
                                              QFont::DemiBold, devicePixelRatioF()));
    } else {
        MicrosoftMark::paint(painter, icon);
    }
    painter.setPen(content);
    painter.setFont(font());
    painter.drawText(QRectF(icon.right() + kGap, 0, titleWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace olvane
