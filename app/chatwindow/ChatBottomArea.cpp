// ChatBottomArea: progress rows, hand-off row, send error, composer box and footer.
#include "app/chatwindow/ChatBottomArea.h"

#include "app/chat/ChatStore.h"
#include "app/chatscreens/ChatControls.h"
#include "app/chatscreens/ChatProgressRows.h"
#include "app/chatscreens/ChatTextInput.h"
#include "app/chatscreens/HandoffRow.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/chatwindow/ChatWindowRules.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The composer's box: the surface colour in a rounded rectangle with a 1-point outline.
class ComposerBox final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Painted by hand from the design colours, which are resolved at paint time, so a repaint
    // after a change of appearance picks up the new ones.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1-point pen is centred on its path, so the rectangle is moved in by half a point on
        // each side. In a box 40 high the path runs from 0.5 to 39.5 and the stroke covers 0 to
        // 40; without the inset half the outline would be clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(OVNColor::line().resolved(), 1));
        painter.setBrush(OVNColor::surface().resolved());
        painter.drawRoundedRect(box, 6, 6);
    }
};

/// The round send button: a white arrow on coral while a message can go, muted otherwise.
class SendButton final : public QAbstractButton
{
public:
    explicit SendButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        // hitButton and paintEvent both use the literals 16 and 32, so a change of size must be
        // made in all three places.
        setFixedSize(32, 32);
        setAccessibleName(u"Send"_s);
        setCursor(Qt::PointingHandCursor);
        // Without focus of its own, a click on the button leaves the keyboard in the message
        // field.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // A press counts when it lies within 16 points of the centre. The point (2, 2) is about 19.8
    // points away, so the square's corners do not send.
    bool hitButton(const QPoint& pos) const override
    {
        return QLineF(QPointF(pos), QPointF(16, 16)).length() <= 16;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ground = OVNColor::coral().resolved();
        if (!isEnabled()) {
            ground = OVNColor::muted().resolved();
            ground.setAlphaF(0.4);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(ground);
        painter.drawEllipse(QRectF(0, 0, 32, 32));
        // The pixmap is rendered for the screen's pixel ratio. Centring therefore uses its
        // device-independent size: at ratio 2 the raw pixel size would be twice as large and the
        // arrow would sit too far up and left.
        const QPixmap arrow =
            OVNSymbols::pixmap(u"arrow.up"_s, 13, Qt::white, QFont::DemiBold, devicePixelRatioF());
        const QSizeF logical = arrow.deviceIndependentSize();
        painter.drawPixmap(QPointF((32 - logical.width()) / 2, (32 - logical.height()) / 2), arrow);
    }
};

// Builds a spinner and label line, handing the label back through `label`. With a non-null `stop`
// it also makes a Stop button and hands that back; a null `stop` leaves the button out. The
// widgets belong to the row and the row to `parent`, but the caller still has to put the row in a
// layout and connect the button.
QWidget* spinnerRow(QWidget* parent, OVNLabel*& label, QAbstractButton** stop)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new ChatSpinner(ChatSpinner::kSmall, row));
    label = new OVNLabel(QString(), OVNType::arial(12), OVNColor::muted(), row);
    label->setElideMode(Qt::ElideRight);
    line->addWidget(label, 1);
    if (stop) {
        *stop = new ChatLinkButton(u"Stop"_s, row);
        line->addWidget(*stop);
    }
    return row;
}

} // namespace

// Adds the rows to the column in the order they appear on screen, connects them, and ends with
// refresh, which decides which rows are visible. The Stop and cancel controls share one path, the
// screen's cancelWork.
ChatBottomArea::ChatBottomArea(ChatScreen& screen)
    : QWidget(&screen)
    , m_screen(screen)
{
    setObjectName(u"chatBottomArea"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(6);

    QAbstractButton* stop = nullptr;
    m_sharingRow = spinnerRow(this, m_sharingLabel, &stop);
    connect(stop, &QAbstractButton::clicked, this, [this] { m_screen.cancelWork(); });
    column->addWidget(m_sharingRow);
    // Made with empty inputs as a stand-by; refresh fills in the real ones whenever the row is
    // shown.
    m_diagnostics = new DiagnosticsProgressRow({}, std::nullopt, false, std::nullopt, this);
    connect(m_diagnostics, &ChatProgressRow::cancelClicked, this,
            [this] { m_screen.cancelWork(); });
    column->addWidget(m_diagnostics);
    m_lookup = new LookupProgressRow(kInvestigatingText, std::nullopt, this);
    connect(m_lookup, &ChatProgressRow::cancelClicked, this, [this] { m_screen.cancelWork(); });
    column->addWidget(m_lookup);
    OVNLabel* complianceLabel = nullptr;
    m_complianceRow = spinnerRow(this, complianceLabel, nullptr);
    complianceLabel->setText(kComplianceRowText);
    column->addWidget(m_complianceRow);
    m_handoff = new HandoffRow(DiagnosticsResult(), this);
    // The click does not hide the row itself: refresh does that once the store no longer holds a
    // pending hand-off.
    connect(m_handoff, &HandoffRow::removeClicked, this,
            [this] { m_screen.store().clearPendingHandoff(); });
    column->addWidget(m_handoff);
    m_sendError = new OVNLabel(QString(), OVNType::arial(12), OVNColor::err(), this);
    m_sendError->setWordWrap(true);
    column->addWidget(m_sendError);

    m_composer = new ComposerBox(this);
    auto* box = new QHBoxLayout(m_composer);
    box->setContentsMargins(12, 0, 12, 0);
    box->setSpacing(8);
    // The field sits 11 points below the box's top and above its bottom (9 here, 2 of the
    // editor's own).
    auto* fieldHolder = new QWidget(m_composer);
    auto* fieldColumn = new QVBoxLayout(fieldHolder);
    fieldColumn->setContentsMargins(0, 9, 0, 9);
    fieldColumn->setSpacing(0);
    // Typing flows out to the screen through the first callback and comes back through
    // showMessageText, so the screen holds the message text. The second callback leads to the same
    // submit as the send button.
    m_field = new ChatTextInput([this](const QString& text) { m_screen.setMessageText(text); },
                                [this] { m_screen.submit(); }, fieldHolder);
    m_field->setFont(OVNType::arial(13));
    // The document's own margin would add to the 9 + 2 points around the text and upset the height
    // worked out in fitField.
    m_field->document()->setDocumentMargin(0);
    m_field->setObjectName(u"messageField"_s);
    connect(m_field->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fitField(); });
    // Typed text in ink and the placeholder muted, in either appearance.
    const auto colourField = [this] {
        // A palette stores fixed colours, not adaptive ones, so this has to run again at each
        // scheme change.
        QPalette colours = m_field->palette();
        colours.setColor(QPalette::Text, OVNColor::ink().resolved());
        colours.setColor(QPalette::PlaceholderText, OVNColor::muted().resolved());
        m_field->setPalette(colours);
    };
    colourField();
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, m_field, colourField);
    fieldColumn->addWidget(m_field);
    // Field and button are both held to the bottom, so the button stays beside the last line as
    // the field grows upwards.
    box->addWidget(fieldHolder, 1, Qt::AlignBottom);
    m_send = new SendButton(m_composer);
    connect(m_send, &QAbstractButton::clicked, this, [this] { m_screen.submit(); });
    auto* sendHolder = new QVBoxLayout();
    // With the 32-point button, 4 points below it leave 4 above in a 40-point box, which centres
    // it while the message is one line long.
    sendHolder->setContentsMargins(0, 0, 0, 4);
    sendHolder->addWidget(m_send);
    box->addLayout(sendHolder);
    box->setAlignment(sendHolder, Qt::AlignBottom);
    // This is the one-line field's 22 points plus the holder's 9 above and 9 below.
    m_composer->setMinimumHeight(40);
    column->addWidget(m_composer);

    m_footer = new OVNLabel(QString(), OVNType::arial(11.5), OVNColor::muted(), this);
    m_footer->setWordWrap(true);
    column->addWidget(m_footer);

    ChatStore& store = m_screen.store();
    // The signals can share one loop because they have the same member-pointer type. A signal with
    // other parameters would need its own connect.
    for (auto signal : {&ChatStore::conversationsChanged, &ChatStore::selectionChanged,
                        &ChatStore::localModeChanged, &ChatStore::offlineChanged,
                        &ChatStore::liveChatChanged, &ChatStore::statusChanged}) {
        connect(&store, signal, this, &ChatBottomArea::refresh);
    }
    // No signal has arrived yet, so the first state is read here; otherwise every row would start
    // out visible.
    refresh();
    fitField();
}

// Reads the whole state from the store again and overwrites what the widgets show, so it can be
// called at any time and as often as needed.
void ChatBottomArea::refresh()
{
    ChatStore& store = m_screen.store();
    const ChatWindowState state = ChatWindowState::of(store);
    const ChatDiagnosticsStatus& status = store.diagnosticsStatus();

    // The kind has one value at a time, so at most one of the sharing, diagnostics and lookup rows
    // is visible. The compliance, hand-off and error rows have their own conditions and can appear
    // beside them.
    m_sharingRow->setVisible(status.kind == ChatDiagnosticsStatus::Kind::sharingLogs);
    if (status.kind == ChatDiagnosticsStatus::Kind::sharingLogs) {
        m_sharingLabel->setText(sharingLogsText(status.app));
    }
    m_diagnostics->setVisible(status.kind == ChatDiagnosticsStatus::Kind::running);
    if (status.kind == ChatDiagnosticsStatus::Kind::running) {
        const bool isLocal = store.localMode().has_value() || store.isShowingOfflineChat();
        m_diagnostics->setInputs(status.modules, status.progress, isLocal,
                                 progressDetail(store.lookupStep(), store.lookupHint()));
    }
    m_lookup->setVisible(status.kind == ChatDiagnosticsStatus::Kind::investigating);
    if (status.kind == ChatDiagnosticsStatus::Kind::investigating) {
        // The lookup step is the row's main text here, so the detail gets no step and carries the
        // hint alone. In the diagnostics row above, the step goes into the detail instead.
        m_lookup->setInputs(store.lookupStep().value_or(kInvestigatingText),
                            progressDetail(std::nullopt, store.lookupHint()));
    }
    m_complianceRow->setVisible(store.isPreparingCompliance());
    m_handoff->setVisible(store.pendingHandoff().has_value());
    if (store.pendingHandoff()) {
        m_handoff->setResult(*store.pendingHandoff());
    }
    m_sendError->setVisible(store.sendError().has_value());
    m_sendError->setText(store.sendError().value_or(QString()));

    m_field->setPlaceholderText(composerPlaceholder(state));
    // The field is closed while a message is being sent, whereas the button follows the screen's
    // canSubmit, which showMessageText asks again after the text changes.
    m_field->setEnabled(!store.isSending() && store.canSend());
    m_send->setEnabled(m_screen.canSubmit());
    m_send->update();
    m_footer->setText(footerText(state));
}

// The way back from the screen to the field, for text that was set or cleared other than by
// typing. It updates the button too, because a change of text does not go through refresh.
void ChatBottomArea::showMessageText()
{
    m_field->setBoundText(m_screen.messageText());
    m_send->setEnabled(m_screen.canSubmit());
    m_send->update();
}

void ChatBottomArea::focusComposer()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

void ChatBottomArea::fitField()
{
    // Grows with its text from one line to six, then scrolls.
    const QFontMetrics metrics(m_field->font());
    // The document height is used as a number of lines, not points, which is how Qt's plain-text
    // layout reports it. A rich-text layout would give points here and the field would jump to six
    // lines.
    const int lines =
        std::clamp(static_cast<int>(m_field->document()->size().height()), 1, kMaxLines);
    // With the editor's own 2-point margins above and below; the box keeps at least 40.
    const int height = std::max(22, lines * metrics.lineSpacing() + 4);
    // This runs from documentSizeChanged, and a new height can lay the document out again, so an
    // unchanged height is left alone. The minimum is compared as well because a field that merely
    // happens to have the right height has not been fixed to it yet.
    if (m_field->height() != height || m_field->minimumHeight() != height) {
        m_field->setFixedHeight(height);
    }
}

} // namespace olvane
