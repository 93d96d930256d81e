// ChatCallCard: the phone formatter, the texts, the state table and the strip.
#include "app/chatscreens/ChatCallCard.h"

#include "app/chatscreens/ChatControls.h"
#include "app/chatscreens/ChatNotifications.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace olvane {

using namespace Qt::StringLiterals;

// Draws an engineer's call request and words its notification. The static functions derive number,
// title, second line and look from the call record alone; rebuild puts the results into the
// widgets, both at construction and whenever setInputs replaces the record. paintEvent asks style
// again for the background, so the strip's colours follow the stored status. The notification
// reuses headline and formatPhone, which keeps its wording the same as the card's.
QString ChatCallCard::formatPhone(const QString& number)
{
    // One character other than a digit or plus returns the text untouched. An empty string passes
    // the loop and comes back empty from the last return.
    for (const QChar c : number) {
        if (c != u'+' && (c < u'0' || c > u'9')) {
            return number; // already laid out by someone, or not a plain number
        }
    }
    // Twelve characters are "+1" and ten digits: "+14155550132" is cut at 2, 5 and 8 into 415, 555
    // and 0132.
    if (number.startsWith(u"+1"_s) && number.size() == 12) {
        return u"+1 "_s + number.mid(2, 3) + u' ' + number.mid(5, 3) + u' ' + number.mid(8, 4);
    }
    if (number.startsWith(u"+44"_s)) {
        const QString rest = number.mid(3);
        // "+442079460958" leaves "2079460958", ten digits starting with 2, which becomes "+44 20
        // 7946 0958".
        if (rest.startsWith(u'2') && rest.size() == 10) {
            return u"+44 "_s + rest.left(2) + u' ' + rest.mid(2, 4) + u' ' + rest.mid(6, 4);
        }
        // Fewer than nine digits after +44 are left as given. Otherwise the split is four and the
        // remainder, so "7700900123" becomes "7700 900123".
        if (rest.size() < 9) {
            return number;
        }
        return u"+44 "_s + rest.left(4) + u' ' + rest.mid(4);
    }
    return number;
}

// The connected wording stands after the switch, so every path returns a text.
QString ChatCallCard::headline(const PlatformLiveChatCall& call)
{
    const QString& engineer = call.engineerName;
    switch (call.status) {
    case PlatformLiveChatCall::Status::asked:
        return engineer + u" would like to call you"_s;
    case PlatformLiveChatCall::Status::accepted:
        return u"You said yes \u2014 "_s + engineer + u" will call you shortly"_s;
    case PlatformLiveChatCall::Status::dialling:
        return engineer + u" is calling "_s + formatPhone(call.phoneNumber) + u" now"_s;
    case PlatformLiveChatCall::Status::connected:
        break;
    }
    return u"You're on a call with "_s + engineer + u" on "_s + formatPhone(call.phoneNumber);
}

// The second line tells the person to say No thanks, so it is given just for the two states whose
// style has a decline button.
std::optional<QString> ChatCallCard::detail(const PlatformLiveChatCall& call)
{
    if (call.status != PlatformLiveChatCall::Status::asked &&
        call.status != PlatformLiveChatCall::Status::accepted) {
        return std::nullopt;
    }
    QString text = u"On "_s + formatPhone(call.phoneNumber) + u". "_s;
    // With a caller number this reads "On +44 7700 900123. The call comes from +44 20 7946 0958. "
    // before the closing advice; without one, the middle sentence is left out.
    if (call.callsFrom) {
        text += u"The call comes from "_s + formatPhone(*call.callsFrom) + u". "_s;
    }
    return text + u"Not your number? Say No thanks, and tell "_s + call.engineerName +
           u" in the chat."_s;
}

// isAnswering changes only the accept label here; rebuild is what disables the buttons.
ChatCallCard::Style ChatCallCard::style(PlatformLiveChatCall::Status status, bool isAnswering)
{
    switch (status) {
    case PlatformLiveChatCall::Status::asked:
        return {u"phone.fill"_s,
                OVNColor::coralPressed(),
                OVNColor::coralSoft(),
                {{Button::decline, u"No thanks"_s},
                 {Button::accept, isAnswering ? u"Answering\u2026"_s : u"Accept"_s}}};
    case PlatformLiveChatCall::Status::accepted:
        return {u"phone"_s,
                OVNColor::ok(),
                OVNColor::okSoft(),
                {{Button::decline, u"Changed your mind? No thanks"_s}}};
    case PlatformLiveChatCall::Status::dialling:
        return {u"phone.arrow.down.left"_s, OVNColor::ok(), OVNColor::okSoft(), {}};
    case PlatformLiveChatCall::Status::connected:
        break;
    }
    return {u"phone.connection"_s, OVNColor::ok(), OVNColor::okSoft(), {}};
}

// Creates the lasting widgets with empty contents and leaves all state-dependent values to
// rebuild, so the first display and later updates share one path.
ChatCallCard::ChatCallCard(PlatformLiveChatCall call, bool isAnswering, QWidget* parent)
    : QWidget(parent)
    , m_call(std::move(call))
    , m_isAnswering(isAnswering)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(20, 10, 20, 10);
    m_row->setSpacing(10);
    // One point below the row's top edge.
    auto* iconHolder = new QWidget(this);
    auto* iconBox = new QVBoxLayout(iconHolder);
    iconBox->setContentsMargins(0, 1, 0, 0);
    m_icon = new OVNIconView(OVNIcon(QString()), 14, QFont::Normal, iconHolder);
    iconBox->addWidget(m_icon);
    m_row->addWidget(iconHolder, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_title = wrappingLabel(QString(), OVNType::arial(13, QFont::Bold), OVNColor::ink(), this);
    m_detail = wrappingLabel(QString(), OVNType::arial(12.5), OVNColor::ink(), this);
    lines->addWidget(m_title);
    lines->addWidget(m_detail);
    // The texts take the room the buttons leave, so they sit at the trailing edge.
    m_row->addLayout(lines, 1);
    rebuild();
}

void ChatCallCard::setInputs(PlatformLiveChatCall call, bool isAnswering)
{
    m_call = std::move(call);
    m_isAnswering = isAnswering;
    rebuild();
}

void ChatCallCard::rebuild()
{
    const Style look = style(m_call.status, m_isAnswering);
    m_icon->setIcon(OVNIcon(look.icon));
    m_icon->setColor(look.tint);
    m_title->setText(headline(m_call));
    m_title->setColor(look.tint);
    const std::optional<QString> second = detail(m_call);
    m_detail->setText(second.value_or(QString()));
    m_detail->setColor(look.tint);
    // A hidden label takes no room in the layout, so the title stands alone in the states without
    // a second line.
    m_detail->setVisible(second.has_value());

    // qDeleteAll destroys the buttons but leaves their pointers in the list, so clear() must
    // follow. Destroyed buttons leave the row by themselves, and the new ones are appended after
    // the texts.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    for (const auto& [kind, label] : look.buttons) {
        QAbstractButton* button =
            kind == Button::accept
                ? static_cast<QAbstractButton*>(new OVNPrimaryButton(label, true, false, this))
                : new OVNGhostButton(label, true, this);
        // Covers decline as well as accept, so no second answer can be clicked while one is under
        // way.
        button->setEnabled(!m_isAnswering);
        connect(button, &QAbstractButton::clicked, this,
                kind == Button::accept ? &ChatCallCard::acceptClicked
                                       : &ChatCallCard::declineClicked);
        // Top alignment keeps the buttons level with the title when the texts wrap over several
        // lines.
        m_row->addWidget(button, 0, Qt::AlignTop);
        m_buttons.append(button);
    }
    // The background depends on the status and is painted by this widget itself, so it needs its
    // own repaint.
    update();
}

void ChatCallCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), style(m_call.status, m_isAnswering).background.resolved());
}

// The status is not checked here: headline words the title by it, so the call should still be in
// the asked state for the title to match the accept-or-decline body.
void ChatCallCard::notifyCallAsked(ChatNotifications& notifications,
                                   const PlatformLiveChatCall& call)
{
    notifications.post(u"call-ask-"_s + call.id, headline(call),
                       u"Open Olvane to accept or decline a call to "_s +
                           formatPhone(call.phoneNumber) + u"."_s);
}

} // namespace olvane
