// ChatHeader: title block, status dot and buttons.
#include "app/chatwindow/ChatHeader.h"

#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// The muted case leaves the switch and shares the final return, which also covers a value outside
// the enum. With no default label, a compiler can warn when a new status is added without a
// colour.
const OVNAdaptiveColor& dotColor(StatusDot dot)
{
    switch (dot) {
    case StatusDot::ok:
        return OVNColor::ok();
    case StatusDot::warn:
        return OVNColor::warn();
    case StatusDot::muted:
        break;
    }
    return OVNColor::muted();
}

/// The 5-point status circle.
class Dot final : public QWidget
{
public:
    // Keeps a plain pointer to the header. The header passes itself as the parent too, so it owns
    // the dot and outlives it.
    Dot(ChatHeader* header, QWidget* parent)
        : QWidget(parent)
        , m_header(header)
    {
        setFixedSize(5, 5);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The status is asked for at paint time and not stored here, so the header must set its
        // value before it requests a repaint.
        painter.setBrush(dotColor(m_header->statusDot()).resolved());
        painter.drawEllipse(QRectF(0, 0, 5, 5));
    }

private:
    ChatHeader* m_header;
};

} // namespace

// Lays out the title above the dot and subtitle, with the buttons at the top right. Texts and
// visibility are left to refresh, called at the end and on later signals.
ChatHeader::ChatHeader(ChatScreen& screen)
    : QWidget(&screen)
    , m_screen(screen)
{
    setObjectName(u"chatHeader"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 24, 20, 14);
    row->setSpacing(0);

    auto* titleBlock = new QVBoxLayout();
    titleBlock->setSpacing(4);
    m_title = new OVNLabel(QString(), OVNType::arial(19, QFont::Bold), OVNColor::ink(), this);
    m_title->setElideMode(Qt::ElideRight);
    // The title may shrink to 80 points, cut with an ellipsis, when the buttons need the room, but
    // not further.
    m_title->setMinimumWidth(80);
    titleBlock->addWidget(m_title);
    auto* status = new QHBoxLayout();
    status->setSpacing(6);
    m_dotView = new Dot(this, this);
    status->addWidget(m_dotView, 0, Qt::AlignVCenter);
    m_subtitle = new OVNLabel(QString(), OVNType::arial(12), OVNColor::muted(), this);
    m_subtitle->setElideMode(Qt::ElideRight);
    status->addWidget(m_subtitle, 1);
    titleBlock->addLayout(status);
    row->addLayout(titleBlock, 1);
    row->addSpacing(12);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_handoff = new OVNGhostButton(u"Talk to a person"_s, false, this);
    m_handoff->setToolTip(u"Hand this chat to a person at Olvane"_s);
    connect(m_handoff, &QAbstractButton::clicked, this, [this] { m_screen.handOffToPerson(); });
    buttons->addWidget(m_handoff);
    m_close = new OVNGhostButton(u"Close chat"_s, false, this);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        // The session is looked up at the moment of the click, so the button acts on the chat
        // selected then. With no selection the click does nothing.
        if (const std::optional<QString>& session = m_screen.store().selectedSessionId()) {
            m_screen.requestClose(*session);
        }
    });
    buttons->addWidget(m_close);
    m_archive = new OVNGhostButton(u"Archive"_s, false, this);
    // Passes true because this button can only put a chat into the archive; as with closing, the
    // selection is read at the click.
    connect(m_archive, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<QString>& session = m_screen.store().selectedSessionId()) {
            m_screen.setArchived(*session, true);
        }
    });
    buttons->addWidget(m_archive);
    row->addLayout(buttons);
    row->setAlignment(buttons, Qt::AlignTop);

    ChatStore& store = m_screen.store();
    for (auto signal : {&ChatStore::conversationsChanged, &ChatStore::selectionChanged,
                        &ChatStore::localModeChanged, &ChatStore::offlineChanged,
                        &ChatStore::liveChatChanged, &ChatStore::statusChanged}) {
        connect(&store, signal, this, &ChatHeader::refresh);
    }
    // The profile comes from the host, not the store, and takes part in deciding whether the
    // hand-off is offered, so its changes need their own connection.
    connect(&m_screen.host(), &ChatScreenHost::meChanged, this, &ChatHeader::refresh);
    refresh();
}

// Takes one ChatWindowState from the store and derives title, subtitle, dot and buttons from it,
// so that they agree with one another.
void ChatHeader::refresh()
{
    const ChatStore& store = m_screen.store();
    const ChatWindowState state = ChatWindowState::of(store);
    m_title->setText(headerTitle(state));
    m_subtitle->setText(headerSubtitle(state));
    // Set before the update below, since the dot reads this value back through statusDot when it
    // paints.
    m_dot = headerStatusDot(state);
    m_dotView->update();

    const bool offered = showsHandoffButton(state, m_screen.host().me());
    m_handoff->setVisible(offered);
    m_handoff->setText(store.isStartingHandoff() ? u"Asking\u2026"_s : u"Talk to a person"_s);
    // The two texts differ in width, so the layout is told to ask for the button's size again.
    m_handoff->updateGeometry();
    const bool busy = isHandoffBusy(state);
    m_handoff->setEnabled(!busy);
    // Half transparent while busy; no effect otherwise, so the button draws directly.
    if (busy && !m_handoff->graphicsEffect()) {
        auto* fade = new QGraphicsOpacityEffect(m_handoff);
        fade->setOpacity(0.5);
        m_handoff->setGraphicsEffect(fade);
    } else if (!busy && m_handoff->graphicsEffect()) {
        m_handoff->setGraphicsEffect(nullptr);
    }

    // A single action is chosen for the state, so Close chat and Archive are never visible
    // together, and other actions hide both.
    const HeaderAction action = headerAction(state);
    m_close->setVisible(action == HeaderAction::closeChat);
    // Disabled while the live chat is ending, so a second click cannot ask for the same close
    // again.
    m_close->setEnabled(!store.isEndingLiveChat());
    m_archive->setVisible(action == HeaderAction::archive);
}

} // namespace olvane
