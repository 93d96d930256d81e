// PhishCheckCard: the card's content by status, the copy action and the verdict notification.
#include "app/chatscreens/PhishCheckCard.h"

#include "app/chatscreens/ChatControls.h"
#include "app/chatscreens/ChatNotifications.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNType.h"
#include "app/platform/PlatformDates.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTextDocumentFragment>
#include <QUuid>
#include <QVBoxLayout>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// Turns a phishing check into a card whose content follows the check's status, and posts a
// notification for a verdict. The constructor and setCheck both store the check and call rebuild,
// which discards the old card and builds a new one, handing over to buildWaiting or buildVerdict
// where one sentence is not enough. The row helpers return layouts without a parent for the caller
// to add, while the widgets in them get their parent at once. m_copied belongs to the outer widget
// and survives a rebuild; m_address and m_copy point into the card and die with it.
const QString kForwardIntro =
    u"Forward it **as an attachment**, so the checks can see where it really came from:"_s;

/// A fixed text of ours whose "**...**" runs are bold; everything else is escaped.
QString boldMarkupHtml(const QString& markup)
{
    // Splitting at the markers leaves the pieces between a pair at odd indexes: "a **b** c" gives
    // "a ", "b", " c", and only index 1 is bold. Text that starts with a marker yields an empty
    // piece 0, so the parity still holds. A marker without a partner makes the rest of the text
    // bold.
    const QStringList parts = markup.split(u"**"_s);
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Each piece is escaped before the tags are put around it; escaping the joined string
        // would turn our own <b> into visible text.
        const QString escaped = parts[i].toHtmlEscaped();
        html += i % 2 == 1 ? u"<b>"_s + escaped + u"</b>"_s : escaped;
    }
    return html;
}

/// A wrapping label of our own marked-up text, in an adaptive colour.
class MarkedLabel final : public QLabel
{
public:
    MarkedLabel(const QString& markup, const QFont& font, const OVNAdaptiveColor& color,
                QWidget* parent)
        : QLabel(parent)
        , m_color(color)
    {
        setTextFormat(Qt::RichText);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setOpenExternalLinks(false);
        setWordWrap(true);
        setFont(font);
        setText(boldMarkupHtml(markup));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // A new QSizePolicy has this flag off, and setting it on the label replaces the one that
        // word wrap had turned on. Without it the layout would not ask how high the text is at its
        // actual width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        applyColor();
        // The palette holds a resolved colour, not the adaptive one, so it has to be written again
        // whenever the scheme changes. Passing this as context ends the connection with the label.
        connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
                [this] { applyColor(); });
    }

private:
    void applyColor()
    {
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, m_color.resolved());
        setPalette(colours);
    }

    OVNAdaptiveColor m_color;
};

QHBoxLayout* row(int spacing)
{
    // Has no parent yet: ownership passes when the caller gives it to addLayout or setLayout.
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

/// An icon and a wrapping sentence in one colour, the icon on the first line.
QLayout* iconSentence(const QString& icon, const QString& text, const QFont& font,
                      const OVNAdaptiveColor& color, QWidget* parent)
{
    QHBoxLayout* line = row(6);
    // QFontInfo reports the pixel size actually in use; QFont::pixelSize would be -1 for a font
    // that was set in points.
    auto* view = new OVNIconView(OVNIcon(icon), QFontInfo(font).pixelSize(), QFont::Normal, parent);
    view->setColor(color);
    // As high as the first line, so the icon stands centred on it.
    view->setFixedHeight(QFontMetrics(font).height());
    line->addWidget(view, 0, Qt::AlignTop);
    // The stretch of 1 gives the sentence all width the icon leaves, which is the width it wraps
    // to.
    line->addWidget(wrappingLabel(text, font, color, parent), 1);
    return line;
}

/// A spinner and a sentence, centred on each other.
QLayout* spinnerSentence(int spinner, const QString& text, const QFont& font,
                         const OVNAdaptiveColor& color, int spacing, QWidget* parent)
{
    QHBoxLayout* line = row(spacing);
    line->addWidget(new ChatSpinner(spinner, parent), 0, Qt::AlignVCenter);
    auto* label = wrappingLabel(text, font, color, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(label, 1, Qt::AlignVCenter);
    return line;
}

/// "•" and the item, on the first baseline.
QLayout* bulletRow(const QString& item, QWidget* parent)
{
    QHBoxLayout* line = row(6);
    line->addWidget(new OVNLabel(u"\u2022"_s, OVNType::arial(13), OVNColor::muted(), parent), 0,
                    Qt::AlignTop);
    line->addWidget(wrappingLabel(item, OVNType::arial(13), OVNColor::ink(), parent), 1);
    return line;
}

/// The mail program's name in a 74-point column, then its instruction.
QLayout* stepRow(const QString& program, const QString& instruction, QWidget* parent)
{
    QHBoxLayout* line = row(6);
    auto* name = new OVNLabel(program, OVNType::arial(12, QFont::Bold), OVNColor::ink(), parent);
    // Each step is a layout of its own, so only this fixed width lines the instructions up: with
    // the spacing of 6 they start 80 points from the left in every row.
    name->setFixedWidth(74);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(name, 0, Qt::AlignTop);
    line->addWidget(wrappingLabel(instruction, OVNType::arial(12), OVNColor::muted(), parent), 1);
    return line;
}

QVBoxLayout* column(int spacing)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

PhishVerdictStyle PhishVerdictStyle::of(PlatformPhishVerdict::Level level)
{
    // There is no default, so a compiler that checks enum switches can point out a new level. The
    // malicious case leaves the switch and shares the final return, which means a value outside
    // the enumerators is also shown as malicious, not as something milder.
    switch (level) {
    case PlatformPhishVerdict::Level::safe:
        return {u"checkmark.shield.fill"_s, OVNColor::ok(), u"This email looks safe"_s, u"Safe"_s,
                OVNTone::ok};
    case PlatformPhishVerdict::Level::suspicious:
        return {u"exclamationmark.triangle.fill"_s, OVNColor::warn(),
                u"This email looks suspicious"_s, u"Suspicious"_s, OVNTone::warn};
    case PlatformPhishVerdict::Level::malicious:
        break;
    }
    return {u"xmark.shield.fill"_s, OVNColor::err(), u"This email is a phishing attempt"_s,
            u"Malicious"_s, OVNTone::err};
}

PhishCheckCard::PhishCheckCard(PlatformPhishCheck check, QWidget* parent)
    : QWidget(parent)
    , m_check(std::move(check))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_frame = new QHBoxLayout(this);
    m_frame->setContentsMargins(0, 0, 0, 0);
    m_frame->setSpacing(0);
    // Width beyond the card's goes to the right of it.
    m_frame->addStretch(0);
    // Needs m_frame with its stretch in place, since rebuild inserts the card in front of that
    // stretch.
    rebuild();
}

void PhishCheckCard::setCheck(PlatformPhishCheck check)
{
    m_check = std::move(check);
    rebuild();
}

void PhishCheckCard::rebuild()
{
    // Deletes the card with everything in it, which also takes it out of m_frame and leaves the
    // stretch as the only item. On the first call m_card is null and this does nothing. The two
    // pointers below led into the old card and must be cleared, because only buildWaiting sets
    // them again, and only when there is an address.
    delete m_card;
    m_address = nullptr;
    m_copy = nullptr;
    auto* card = new OVNCard(this);
    card->setMaximumWidth(kMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_card = card;
    auto* inner = new QWidget(card);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* content = new QVBoxLayout(inner);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(10);

    using Status = PlatformPhishCheck::Status;
    // An unknown status is shown as still being checked, so the card makes no claim about the
    // result. A finished check may arrive without a verdict, which is why that case has a sentence
    // of its own.
    switch (m_check.status) {
    case Status::waiting:
        buildWaiting(content, inner);
        break;
    case Status::analysing:
    case Status::unknown:
        content->addLayout(spinnerSentence(ChatSpinner::kSmall,
                                           u"Got it. Checking the email now. This usually takes "
                                           u"a couple of minutes."_s,
                                           OVNType::arial(13), OVNColor::ink(), 8, inner));
        break;
    case Status::done:
        if (m_check.verdict) {
            buildVerdict(content, inner, *m_check.verdict);
        } else {
            content->addLayout(iconSentence(u"envelope.badge"_s,
                                            u"The check has finished. Kestrel will explain the "
                                            u"result in this chat."_s,
                                            OVNType::arial(13), OVNColor::ink(), inner));
        }
        break;
    case Status::expired:
        content->addLayout(iconSentence(u"clock.badge.xmark"_s,
                                        u"This address has expired. Ask Kestrel for a new one if "
                                        u"you still want the email checked."_s,
                                        OVNType::arial(13), OVNColor::ink(), inner));
        break;
    case Status::rejected:
        content->addLayout(iconSentence(
            u"xmark.octagon"_s,
            u"That email couldn't be checked. It has to be forwarded from your own work address, "
            u"as an attachment. Ask Kestrel for a new address to try again."_s,
            OVNType::arial(13), OVNColor::ink(), inner));
        break;
    }
    card->addWidget(inner);
    // Index 0 keeps the card left of the stretch. With factor 1 against 0 the card grows first, up
    // to its maximum: in a width of 800 it takes 520 and the remaining 280 stay empty on its
    // right.
    m_frame->insertWidget(0, card, 1);
    // The layout would show it only on a later turn of the event loop.
    card->show();
}

void PhishCheckCard::buildWaiting(QVBoxLayout* content, QWidget* parent)
{
    content->addWidget(new OVNEyebrow(u"Forward the email to"_s, parent));
    // Without an address the row is left out and m_address and m_copy stay null, but the
    // forwarding steps are still shown.
    if (m_check.address) {
        // The address row's ground: the page colour in a 6-point rounded rectangle.
        auto* box = new OVNRoundedPanel(OVNColor::canvas(), 6, parent);
        QHBoxLayout* line = row(8);
        line->setContentsMargins(10, 10, 10, 10);
        box->setLayout(line);
        QFont mono = OVNType::courierNew(13.5);
        mono.setWeight(QFont::DemiBold);
        m_address = new OVNLabel(*m_check.address, mono, OVNColor::ink(), box);
        m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Ignored keeps the address's natural width out of the layout's calculation, so a long
        // address cannot force the card wider. The label gets what the button leaves, and the
        // minimum of 40 keeps it from shrinking to nothing.
        m_address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_address->setMinimumWidth(40);
        line->addWidget(m_address, 1, Qt::AlignVCenter);
        line->addSpacing(8);
        // The caption comes from m_copied, so a card rebuilt after a copy still reads "Copied".
        auto* copy = new OVNGhostButton(m_copied ? u"Copied"_s : u"Copy"_s, true, box);
        connect(copy, &QAbstractButton::clicked, this, &PhishCheckCard::copyAddress);
        line->addWidget(copy, 0, Qt::AlignVCenter);
        m_copy = copy;
        content->addWidget(box);
    }

    QVBoxLayout* steps = column(6);
    steps->addWidget(new MarkedLabel(kForwardIntro, OVNType::arial(12.5), OVNColor::ink(), parent));
    steps->addLayout(stepRow(u"Thunderbird"_s,
                             u"Select the email, then choose Message > Forward As > Attachment."_s,
                             parent));
    steps->addLayout(stepRow(u"Outlook"_s,
                             u"Select the email, then choose Message > Forward as Attachment (or "
                             u"right-click it)."_s,
                             parent));
    steps->addWidget(wrappingLabel(u"Paste the address into To, and send it from your work "
                                   u"account."_s,
                                   OVNType::arial(12.5), OVNColor::ink(), parent));
    content->addLayout(steps);

    content->addLayout(iconSentence(
        u"hand.raised"_s, u"Until then, don't click any links, open attachments or reply to it."_s,
        OVNType::arial(12, QFont::Bold), OVNColor::warn(), parent));

    // The waiting line names the time until which the address works, so without an expiry the
    // whole line, spinner included, is dropped.
    if (m_check.expiresAt) {
        content->addLayout(spinnerSentence(ChatSpinner::kMini,
                                           u"Waiting for your email. The address works until "_s +
                                               shortTimeFormatter().format(*m_check.expiresAt) +
                                               u"."_s,
                                           OVNType::arial(11.5), OVNColor::muted(), 6, parent));
    }
}

void PhishCheckCard::buildVerdict(QVBoxLayout* content, QWidget* parent,
                                  const PlatformPhishVerdict& verdict)
{
    // The same table feeds notifyVerdict, so the card's title and the notification's title agree
    // for a level.
    const PhishVerdictStyle style = PhishVerdictStyle::of(verdict.level);
    QHBoxLayout* header = row(8);
    auto* icon = new OVNIconView(OVNIcon(style.icon), 17, QFont::Normal, parent);
    icon->setColor(style.tint);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title =
        new OVNLabel(style.title, OVNType::arial(15, QFont::Bold), OVNColor::ink(), parent);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addWidget(new OVNBadge(style.badgeLabel, style.badgeTone, parent), 0, Qt::AlignVCenter);
    header->addStretch(1);
    content->addLayout(header);

    // Adds a heading with its bullets, or nothing at all for an empty list, so that no heading
    // stands alone. It adds to content directly, which makes the order of the calls below the
    // order on the card.
    const auto list = [&](const QString& eyebrow, const QStringList& items) {
        if (items.isEmpty()) {
            return;
        }
        content->addWidget(new OVNEyebrow(eyebrow, parent));
        QVBoxLayout* bullets = column(4);
        for (const QString& item : items) {
            bullets->addLayout(bulletRow(item, parent));
        }
        content->addLayout(bullets);
    };
    list(u"Why"_s, verdict.reasons);
    list(u"What to do"_s, verdict.nextSteps);

    // Comes last, after the reasons and next steps, and appears for any level, a safe one
    // included.
    if (!verdict.fullEvidence) {
        content->addLayout(iconSentence(u"info.circle"_s,
                                        u"It was forwarded inline, so some evidence (where it "
                                        u"really came from) was lost. Treat this verdict with "
                                        u"extra care."_s,
                                        OVNType::arial(11.5), OVNColor::muted(), parent));
    }
}

void PhishCheckCard::copyAddress()
{
    // The method is public and can be called while the check has no address; then the clipboard,
    // m_copied and the signal are all left untouched.
    if (!m_check.address) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*m_check.address);
    m_copied = true;
    // The button exists only on a waiting card, while the address may still be set in another
    // status; the copy then succeeds without a caption to change. Changing the caption in place
    // avoids a rebuild, which would delete the button whose click may have led here.
    if (m_copy) {
        m_copy->setText(u"Copied"_s);
        // "Copied" is wider than "Copy", so the layout is told to ask for the button's size again.
        m_copy->updateGeometry();
    }
    Q_EMIT addressCopied();
}

QStringList PhishCheckCard::shownTexts() const
{
    QStringList texts;
    if (!m_card) {
        return texts;
    }
    // findChildren walks the widgets in the order they were added to their parents, not by
    // position. The result reads top to bottom because the builders create their labels in that
    // order; a label created early but placed lower would be listed too soon.
    for (const QLabel* label : m_card->findChildren<QLabel*>()) {
        // A MarkedLabel holds HTML, so it is read back through a document fragment: "<b>as an
        // attachment</b>" comes out as "as an attachment".
        QString text = label->textFormat() == Qt::RichText
                           ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                           : label->text();
        // bulletRow puts the mark in a label of its own, so comparing the whole text drops the
        // mark and leaves the item.
        if (text != u"\u2022"_s) {
            texts << text;
        }
    }
    return texts;
}

void PhishCheckCard::notifyVerdict(ChatNotifications& notifications,
                                   PlatformPhishVerdict::Level level, const QStringList& nextSteps)
{
    const QString body =
        nextSteps.isEmpty() ? u"Open Olvane to see what Kestrel found."_s : nextSteps.first();
    // A new UUID for every call keeps a later verdict from sharing an earlier one's identifier.
    notifications.post(u"phish-verdict-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces),
                       PhishVerdictStyle::of(level).title, body);
}

} // namespace olvane
