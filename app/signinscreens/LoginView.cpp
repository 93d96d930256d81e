// LoginView: the sign-in screen, shown while nobody is signed in.
#include "app/signinscreens/LoginView.h"

#include "app/design/OVNAssets.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNType.h"
#include "app/signinscreens/AppIconView.h"
#include "app/signinscreens/SignInProviderButton.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace olvane {

namespace {

// A colour name the assets don't know gives the ink colour, so the screen stays readable without
// it.
OVNAdaptiveColor loginBrand(const char* name)
{
    return OVNAssets::color(QString::fromLatin1(name)).value_or(OVNColor::ink());
}

/// The error sentence on the off-white panel with a coral border. Its size comes from the
/// sentence's measured size, so the layout neither clips a wrapped sentence nor keeps the
/// window from narrowing.
class ErrorBox final : public QWidget
{
public:
    explicit ErrorBox(QWidget* parent)
        : QWidget(parent)
    {}

    void setHint(QSize hint)
    {
        m_hint = hint;
        // Tells the parent layout to ask for the hint again; without it the box would keep the
        // size of the previous sentence.
        updateGeometry();
    }
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override
    {
        // The width gives way and the height doesn't: a 300 by 40 hint has a minimum of 80 by 40,
        // so the window can still narrow, and the next resize wraps the sentence anew. A hint
        // under 80 wide keeps its own width.
        return {std::min(m_hint.width(), 80), m_hint.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor border = loginBrand("BrandCoral").resolved();
        border.setAlphaF(0.4f);
        OVNPaint::panel(painter, rect(), 8, loginBrand("BrandOffWhite").resolved(), border);
    }

private:
    QSize m_hint;
};

/// A plain text link in coral, 11-point semibold.
class LinkButton final : public QAbstractButton
{
public:
    LinkButton(const QString& title, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setFont(OVNType::arial(11, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        // Fixed both ways, so the clickable area is no larger than the words.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Rounded up, as a width cut to whole pixels could clip the last letter: 74.2 becomes 75.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))),
                static_cast<int>(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The button draws itself entirely, so this fading is its only sign of being pressed.
        if (isDown()) {
            painter.setOpacity(0.7);
        }
        painter.setFont(font());
        painter.setPen(loginBrand("BrandCoral").resolved());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// The layout is made without a parent; the caller must hand it to setLayout or addLayout, which
// takes ownership. The margins are zeroed because the style would otherwise supply its own.
QVBoxLayout* column(int spacing)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Builds the whole screen once; afterwards refresh() only changes texts, visibility and enabled
// states. m_errorText is given m_errorBox as its parent, so m_errorBox must be declared ahead of
// it in the class: members are initialised in the order of declaration, not of this list.
LoginView::LoginView(SignInScreenModel& model, Settings settings, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_settings(std::move(settings))
    , m_google(new SignInProviderButton(SignInScreenModel::Provider::google, this))
    , m_microsoft(new SignInProviderButton(SignInScreenModel::Provider::microsoft, this))
    , m_cancel(new OVNGhostButton(QStringLiteral("Cancel"), true, this))
    , m_errorBox(new ErrorBox(this))
    , m_errorText(
          new OVNLabel(QString(), OVNType::arial(13), loginBrand("BrandCarbon"), m_errorBox))
    , m_installLink(new OVNLabel(QStringLiteral("Sign in to finish adding this computer."),
                                 OVNType::arial(13, QFont::DemiBold), loginBrand("BrandCarbon"),
                                 this))
{
    const OVNAdaptiveColor carbon = loginBrand("BrandCarbon");
    const OVNAdaptiveColor graphite = loginBrand("BrandGraphite");

    auto* page = column(0);
    setLayout(page);
    // This stretch and the equal one after the sign-in block share the spare height, which centres
    // header and block above the legal lines at the bottom.
    page->addStretch(1);

    // The header.
    auto* header = column(20);
    header->addWidget(new AppIconView(96, this), 0, Qt::AlignHCenter);
    header->addWidget(
        new OVNLabel(m_settings.displayName, OVNType::arial(44, QFont::Bold, -0.5), carbon, this),
        0, Qt::AlignHCenter);
    header->addWidget(new OVNLabel(m_settings.strapline.toUpper(),
                                   OVNType::arial(11, QFont::Bold, 2.5), graphite, this),
                      0, Qt::AlignHCenter);
    page->addLayout(header);
    page->addSpacing(56);

    // The sign-in block.
    auto* block = column(20);
    auto* errorRow = new QHBoxLayout(m_errorBox);
    // The box takes its size from setHint(), so the row inside must not impose a minimum size of
    // its own on it.
    errorRow->setSizeConstraint(QLayout::SetNoConstraint);
    // fitErrorText() repeats these numbers: 16 at each side, 12 above and below, and 24 for the 14
    // point symbol with the gap of 10. Change them together.
    errorRow->setContentsMargins(16, 12, 16, 12);
    errorRow->setSpacing(10);
    auto* warning = new OVNIconView(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                    QFont::Normal, m_errorBox);
    warning->setColor(loginBrand("BrandCoral"));
    errorRow->addWidget(warning, 0, Qt::AlignVCenter);
    // An explicit minimum replaces the label's own, which for an unwrapped sentence could be its
    // full width and keep the row from shrinking.
    m_errorText->setMinimumWidth(1);
    errorRow->addWidget(m_errorText, 1, Qt::AlignVCenter);
    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    auto* errorInset = new QHBoxLayout;
    // Counted as 2 * 40 in fitErrorText().
    errorInset->setContentsMargins(40, 0, 40, 0);
    errorInset->addWidget(m_errorBox, 0, Qt::AlignHCenter);
    block->addLayout(errorInset);

    block->addWidget(m_google, 0, Qt::AlignHCenter);
    block->addWidget(m_microsoft, 0, Qt::AlignHCenter);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    block->addWidget(m_cancel, 0, Qt::AlignHCenter);
    block->addWidget(m_installLink, 0, Qt::AlignHCenter);

    // Where no browser opens, the address the person opens in one by hand.
    m_manual = new QWidget(this);
    m_manual->setObjectName(QStringLiteral("signInAddress"));
    auto* manual = column(8);
    manual->setContentsMargins(40, 0, 40, 0);
    m_manual->setLayout(manual);
    auto* manualHint = new OVNLabel(
        QStringLiteral("Your browser didn't open. Open this address in a browser on this "
                       "computer to sign in:"),
        OVNType::arial(12), graphite, m_manual);
    manualHint->setAlignment(Qt::AlignHCenter);
    manualHint->setWordWrap(true);
    manual->addWidget(manualHint);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(8);
    addressRow->addStretch(1);
    m_addressText = new OVNLabel(QString(), OVNType::courierNew(12), carbon, m_manual);
    // Lets the address be selected by hand as well as taken with the Copy button.
    m_addressText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressRow->addWidget(m_addressText, 0, Qt::AlignVCenter);
    m_copyAddress = new OVNGhostButton(QStringLiteral("Copy"), true, m_manual);
    m_copyAddress->setObjectName(QStringLiteral("copySignInAddress"));
    addressRow->addWidget(m_copyAddress, 0, Qt::AlignVCenter);
    addressRow->addStretch(1);
    manual->addLayout(addressRow);
    block->addWidget(m_manual);
    m_explanation = new OVNLabel(
        QStringLiteral("Use your work Google or Microsoft 365 account. You'll sign in securely in "
                       "your browser."),
        OVNType::arial(12), graphite, this);
    m_explanation->setAlignment(Qt::AlignHCenter);
    m_explanation->setWordWrap(true);
    auto* explanationInset = new QHBoxLayout;
    // resizeEvent() subtracts the same 60 from each side to find the width this text really gets.
    explanationInset->setContentsMargins(60, 0, 60, 0);
    explanationInset->addWidget(m_explanation);
    block->addLayout(explanationInset);
    page->addLayout(block);
    page->addStretch(1);

    // The legal block.
    auto* legal = column(6);
    legal->addWidget(
        new OVNLabel(legalCaption(m_settings.displayName), OVNType::arial(11), graphite, this), 0,
        Qt::AlignHCenter);
    legal->addSpacing(6);
    auto* links = new QHBoxLayout;
    links->setSpacing(4);
    auto* terms = new LinkButton(QStringLiteral("Terms of Service"), this);
    auto* privacy = new LinkButton(QStringLiteral("Privacy Policy"), this);
    links->addStretch(1);
    links->addWidget(terms, 0, Qt::AlignVCenter);
    links->addWidget(new OVNLabel(QStringLiteral("and"), OVNType::arial(11), graphite, this), 0,
                     Qt::AlignVCenter);
    links->addWidget(privacy, 0, Qt::AlignVCenter);
    links->addStretch(1);
    legal->addLayout(links);
    page->addLayout(legal);
    page->addSpacing(32);

    // The buttons only pass the wish to the model. What the screen shows changes when the model
    // emits changed() and refresh() reads it back.
    connect(m_google, &QAbstractButton::clicked, this, [this] {
        if (m_model) {
            m_model->signIn(SignInScreenModel::Provider::google);
        }
    });
    connect(m_microsoft, &QAbstractButton::clicked, this, [this] {
        if (m_model) {
            m_model->signIn(SignInScreenModel::Provider::microsoft);
        }
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_model) {
            m_model->cancelSignIn();
        }
    });
    connect(m_copyAddress, &QAbstractButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_addressText->text());
        // Stays "Copied" until refresh() meets a different address and sets it back.
        m_copyAddress->setText(QStringLiteral("Copied"));
    });
    connect(terms, &QAbstractButton::clicked, this, [this] { open(m_settings.termsURL); });
    connect(privacy, &QAbstractButton::clicked, this, [this] { open(m_settings.privacyURL); });
    connect(&model, &SignInScreenModel::changed, this, &LoginView::refresh);
    // Must come last: it uses m_manual, m_addressText, m_copyAddress and the other widgets made
    // above, and sets what is visible before the screen is first shown.
    refresh();
}

QString LoginView::legalCaption(const QString& displayName)
{
    // Ends in an open possessive on purpose: the row of links below completes the sentence with
    // "Terms of Service and Privacy Policy".
    return QStringLiteral("By signing in, you agree to %1's").arg(displayName);
}

void LoginView::open(const QUrl& url) const
{
    // Anything but a valid https address with a host is silently ignored, so an empty setting
    // makes its link do nothing. QUrl keeps schemes in lower case, so the plain comparison also
    // accepts one written in capitals.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return;
    }
    // A handler in the settings takes the place of the desktop's browser.
    if (m_settings.openURL) {
        m_settings.openURL(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

// Rebuilds the changing parts from the model's present state, whatever the change was, so it can
// be called at any time and repeatedly. Without a model the screen reads as idle, with no error
// and no address.
void LoginView::refresh()
{
    const bool loading = m_model && m_model->isLoading();
    const auto provider = m_model ? m_model->signingInWith() : std::nullopt;
    const auto error = m_model ? m_model->errorMessage() : std::nullopt;
    // Asked for only while a sign-in runs, so an address doesn't stay on screen after it ends.
    const auto address = loading && m_model ? m_model->signInAddress() : std::nullopt;
    // With the address shown no browser is opening: nothing spins beside that sentence.
    m_google->setBusy(!address && provider == SignInScreenModel::Provider::google);
    m_microsoft->setBusy(!address && provider == SignInScreenModel::Provider::microsoft);
    m_google->setEnabled(!loading);
    m_microsoft->setEnabled(!loading);
    m_cancel->setVisible(loading);
    m_errorText->setText(error.value_or(QString()));
    // Measuring the text loads its font size: not for a box that stays hidden.
    if (error) {
        // Runs after the new text is set, which it measures, and before the box is shown, so the
        // box appears at the right size.
        fitErrorText();
    }
    m_errorBox->setVisible(error.has_value());
    m_installLink->setVisible(m_model && m_model->installLinkWaiting());
    // Percent-encoded in full, so what is shown, selected or copied is the exact address to paste.
    const QString shown = address ? address->toString(QUrl::FullyEncoded) : QString();
    // Other model changes also arrive here. Leaving an unchanged address alone keeps the person's
    // selection and the "Copied" label; a new or cleared one starts again with "Copy".
    if (shown != m_addressText->text()) {
        m_addressText->setText(shown);
        m_copyAddress->setText(QStringLiteral("Copy"));
    }
    m_manual->setVisible(address.has_value());
}

void LoginView::fitErrorText()
{
    // The box is inset 40 points from each side and pads its row 16 points; the symbol and the
    // gap after it take 24.
    const int room = std::max(80, width() - 2 * 40 - 2 * 16 - 24);
    const int natural = static_cast<int>(
        std::ceil(QFontMetricsF(m_errorText->font()).horizontalAdvance(m_errorText->text())));
    // With a room of 464, a sentence 300 wide stays on one line in a box of 300 + 32 + 24 = 356.
    // One of 500 wraps at 464 and its box is 520, the full width between the insets.
    const bool wraps = natural > room;
    m_errorText->setWordWrap(wraps);
    const int textWidth = wraps ? room : natural;
    const int textHeight =
        wraps ? m_errorText->heightForWidth(textWidth) : m_errorText->sizeHint().height();
    m_errorText->setFixedHeight(textHeight);
    // The cast holds because the constructor makes m_errorBox an ErrorBox. The height is at least
    // the symbol's 14 plus the padding, 38 in all; a 45 high text gives 69.
    static_cast<ErrorBox*>(m_errorBox)
        ->setHint(QSize(textWidth + 2 * 16 + 24, std::max(textHeight, 14) + 2 * 12));
}

void LoginView::resizeEvent(QResizeEvent* event)
{
    // isHidden() tells whether the box itself was hidden. isVisible() would also be false while
    // the window is not yet shown, and the first sizing would be skipped.
    if (!m_errorBox->isHidden()) {
        fitErrorText();
    }
    // Layouts size wrapped texts by their preferred width, not the one they get.
    m_explanation->setFixedHeight(m_explanation->heightForWidth(std::max(1, width() - 2 * 60)));
    QWidget::resizeEvent(event);
}

void LoginView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The surface colour is resolved at each paint and fills the whole view, behind the child
    // widgets.
    painter.fillRect(rect(), OVNColor::surface().resolved());
}

} // namespace olvane
