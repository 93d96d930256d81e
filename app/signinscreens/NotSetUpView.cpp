// NotSetUpView: shown to a signed-in person whose company is not on the platform yet.
#include "app/signinscreens/NotSetUpView.h"

#include "app/design/OVNAssets.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNType.h"
#include "app/signinscreens/AppIconView.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace olvane {

namespace {

// Lays out one column of app icon, title, signed-in e-mail, advice and sign-out button, and hands
// a click on the button to the callback given at construction. The constructor builds the column
// at its full width; each resize then fits it to the window and gives the two wrapped texts the
// height they need at that width. Brand colours are looked up by name, with the ink colour
// standing in when the lookup finds none.
OVNAdaptiveColor notSetUpBrand(const char* name)
{
    return OVNAssets::color(QString::fromLatin1(name)).value_or(OVNColor::ink());
}

/// "Sign Out": white 14-point semibold on a 160 × 40 coral rectangle with 8-point corners.
class SignOutButton final : public QAbstractButton
{
public:
    explicit SignOutButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(QStringLiteral("Sign Out"));
        setFont(OVNType::arial(14, QFont::DemiBold));
        setFixedSize(160, 40);
        setObjectName(QStringLiteral("signOutButton"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Set before anything is drawn, so the panel and its text fade together while the button
        // is pressed.
        if (isDown()) {
            painter.setOpacity(0.8);
        }
        OVNPaint::panel(painter, rect(), 8, notSetUpBrand("BrandCoral").resolved(), std::nullopt);
        painter.setFont(font());
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

// m_content has to be declared before m_email and m_signOut in the class: members are initialised
// in declaration order, and both take it as their parent. The title and the advice get their
// values only in the body, so nothing may use them earlier.
NotSetUpView::NotSetUpView(const QString& email, std::function<void()> onSignOut, QWidget* parent)
    : QWidget(parent)
    , m_onSignOut(std::move(onSignOut))
    , m_content(new QWidget(this))
    , m_email(new OVNLabel(QStringLiteral("Signed in as ") + email, OVNType::arial(13),
                           notSetUpBrand("BrandGraphite"), m_content))
    , m_signOut(new SignOutButton(m_content))
{
    const OVNAdaptiveColor carbon = notSetUpBrand("BrandCarbon");
    const OVNAdaptiveColor graphite = notSetUpBrand("BrandGraphite");

    auto* inner = new QVBoxLayout(m_content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(24);
    inner->addWidget(new AppIconView(72, m_content), 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    m_title = new OVNLabel(QStringLiteral("Your company isn't set up on Olvane yet"),
                           OVNType::arial(20, QFont::Bold), carbon, m_content);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_email->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_email->setElideMode(Qt::ElideMiddle);
    texts->addWidget(m_email);
    m_advice = new OVNLabel(QStringLiteral("Ask your IT admin to add you as an employee on "
                                           "Olvane, then sign in again."),
                            OVNType::arial(13), graphite, m_content);
    m_advice->setAlignment(Qt::AlignHCenter);
    m_advice->setWordWrap(true);
    m_advice->setContentsMargins(40, 0, 40, 0);
    texts->addWidget(m_advice);
    inner->addLayout(texts);
    inner->addWidget(m_signOut, 0, Qt::AlignHCenter);
    m_content->setFixedWidth(kMaxContentWidth);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The two stretches share the spare height equally, but the fixed spacing is 24 above the
    // column and 48 below, so the column sits 12 above the true centre. With 200 to spare, each
    // stretch gets 64, which leaves 88 above and 112 below.
    page->addSpacing(24);
    page->addStretch(1);
    page->addWidget(m_content, 0, Qt::AlignHCenter);
    page->addSpacing(24);
    page->addStretch(1);
    page->addSpacing(24);

    // The header knows the button only as a QWidget, since its class is local to this file, so the
    // cast is needed to reach clicked. An empty callback makes the click do nothing; calling an
    // empty std::function would throw.
    connect(static_cast<QAbstractButton*>(m_signOut), &QAbstractButton::clicked, this, [this] {
        if (m_onSignOut) {
            m_onSignOut();
        }
    });
}

void NotSetUpView::resizeEvent(QResizeEvent* event)
{
    // As wide as the window allows, up to 480; the wrapped texts then know their height.
    const int column = std::clamp(width(), 1, kMaxContentWidth);
    // A window 360 wide gives a column of 360 and one 900 wide stays at 480. The heights below
    // must be asked for with this same width, or the wrapped texts would be cut off or leave a
    // gap.
    m_content->setFixedWidth(column);
    for (OVNLabel* wrapped : {m_title, m_advice}) {
        wrapped->setFixedHeight(wrapped->heightForWidth(column));
    }
    QWidget::resizeEvent(event);
}

void NotSetUpView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::surface().resolved());
}

} // namespace olvane
