// AttachmentSheetView: the summary is read from the payload's findings block; the payload itself
// is shown as plain text, never interpreted.
#include "app/chatscreens/AttachmentSheetView.h"

#include "app/chat/AttachmentBlock.h"
#include "app/chatscreens/FindingSeverityBadge.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

namespace olvane {

// Turns an attachment's payload into a fixed-size sheet. The free functions work out what to show:
// one decodes the findings, giving nothing if the block is absent or does not decode, one picks
// the compliance wording, and one phrases the redactions. The constructor calls them and builds
// every widget once, leaving out the summary when there are no findings. After that, only colour
// scheme changes alter its look. "Done" and Escape both emit closeRequested; the sheet does not
// close itself, so its owner must act on the signal.
std::optional<FindingsEnvelope> attachmentFindings(const QString& payload)
{
    const SplitMessage split = splitDiagnosticsBlock(payload);
    if (!split.payload) {
        return std::nullopt;
    }
    Result<FindingsEnvelope> envelope = FindingsSerializer::decode(split.payload->toUtf8());
    if (!envelope) {
        return std::nullopt;
    }
    return std::move(envelope).value();
}

// A plain text search over the whole payload, not a parse: the attribute must appear exactly as
// schema="...", so spaces around the equals sign or single quotes do not match.
bool attachmentIsCompliance(const QString& payload)
{
    return payload.contains(QStringLiteral("schema=\"") + kComplianceSchema.toString() + u'"');
}

// Two "email" and one "serial" give "Removed: 2 email, 1 serial". Entries are not filtered by
// count, so a kind with zero would be listed as well.
QString removedLine(const QMap<QString, std::int64_t>& redactions)
{
    if (redactions.isEmpty()) {
        return {};
    }
    // QMap keeps its keys in ascending order.
    QStringList parts;
    for (auto it = redactions.cbegin(); it != redactions.cend(); ++it) {
        parts.append(QString::number(it.value()) + u' ' + it.key());
    }
    return QStringLiteral("Removed: ") + parts.join(QStringLiteral(", "));
}

namespace {

// The palette stores resolved colours, which do not follow the scheme by themselves, so this runs
// once at construction and again on each scheme change.
void applyPayloadColours(QPlainTextEdit* box)
{
    QPalette colours = box->palette();
    colours.setColor(QPalette::Text, OVNColor::ink().resolved());
    // A transparent base lets the rounded panel's canvas colour show behind the text.
    colours.setColor(QPalette::Base, Qt::transparent);
    box->setPalette(colours);
}

} // namespace

AttachmentSheetView::AttachmentSheetView(const AttachmentSheet& sheet, QWidget* parent)
    : QWidget(parent)
    , m_sheet(sheet)
{
    setFixedSize(kSize);
    // The two answers are independent: this one chooses the title and explanation, the next
    // decides whether a summary is built.
    const bool compliance = attachmentIsCompliance(sheet.payload);
    const std::optional<FindingsEnvelope> findings = attachmentFindings(sheet.payload);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto* header = new QHBoxLayout;
    m_title = new OVNLabel(compliance ? QStringLiteral("Compliance results sent with this message")
                                      : QStringLiteral("Diagnostics sent with this message"),
                           OVNType::arial(16, QFont::Bold), OVNColor::ink(), this);
    header->addWidget(m_title);
    header->addStretch();
    m_done = new OVNGhostButton(QStringLiteral("Done"), true, this);
    connect(m_done, &QAbstractButton::clicked, this, &AttachmentSheetView::closeRequested);
    header->addWidget(m_done);
    stack->addLayout(header);

    m_explanation = new OVNLabel(
        compliance ? QStringLiteral("This computer's latest Cyber Essentials scan, sent so Kestrel "
                                    "knows this is a compliance request.")
                   : QStringLiteral("These are the results of checks run on this computer. Serial "
                                    "numbers, names, email addresses, network names and "
                                    "addresses are removed before sending."),
        OVNType::arial(12), OVNColor::muted(), this);
    // The sheet is 560 wide with margins of 20, which leaves 520 for the text; without wrapping,
    // the explanation would be cut off.
    m_explanation->setWordWrap(true);
    stack->addWidget(m_explanation);

    // Without findings this block is skipped, and m_summary, m_noProblems and m_removed keep their
    // null defaults, as the header's accessors promise.
    if (findings) {
        m_summary = new QWidget(this);
        auto* summary = new QVBoxLayout(m_summary);
        summary->setContentsMargins(0, 0, 0, 0);
        summary->setSpacing(6);
        for (const FindingsEnvelope::Item& item : findings->findings) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(new FindingSeverityBadge(item.severity, m_summary), 0, Qt::AlignVCenter);
            auto* title = new OVNLabel(item.title, OVNType::arial(12.5, QFont::Bold),
                                       OVNColor::ink(), m_summary);
            title->setWordWrap(true);
            m_findingTitles.append(title);
            // The stretch gives the title all the width the badge leaves, so a long title wraps
            // inside its row.
            row->addWidget(title, 1, Qt::AlignVCenter);
            summary->addLayout(row);
        }
        // An empty list in a decoded document means the checks found nothing, and is said so; a
        // payload that did not decode gets no such line.
        if (findings->findings.isEmpty()) {
            m_noProblems = new OVNLabel(QStringLiteral("No problems found."), OVNType::arial(12.5),
                                        OVNColor::ink(), m_summary);
            summary->addWidget(m_noProblems);
        }
        // Tested apart from the findings, so "No problems found." and the removed line can appear
        // together.
        if (!findings->redactions.isEmpty()) {
            m_removed = new OVNLabel(removedLine(findings->redactions), OVNType::arial(11.5),
                                     OVNColor::muted(), m_summary);
            m_removed->setWordWrap(true);
            summary->addWidget(m_removed);
        }
        stack->addWidget(m_summary);
    }

    stack->addWidget(new OVNEyebrow(QStringLiteral("Exactly what was sent"), this));

    auto* frame = new OVNRoundedPanel(OVNColor::canvas(), 6, this);
    auto* frameStack = new QVBoxLayout(frame);
    frameStack->setContentsMargins(3, 3, 3, 3);
    m_payload = new QPlainTextEdit(frame);
    m_payload->setFrameShape(QFrame::NoFrame);
    m_payload->setReadOnly(true);
    // Read-only text stays selectable by mouse and keyboard, so it can be copied.
    m_payload->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Payloads can hold long runs without spaces. Breaking anywhere when no word boundary fits
    // keeps them reachable, since the horizontal scroll bar is off.
    m_payload->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_payload->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_payload->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_payload->setFont(OVNType::courierNew(11.5));
    m_payload->document()->setDocumentMargin(7);
    m_payload->viewport()->setAutoFillBackground(false);
    m_payload->setPlainText(sheet.payload);
    applyPayloadColours(m_payload);
    // With m_payload as the context object, the connection ends when the box is destroyed, so the
    // lambda's copied pointer is not used after that.
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, m_payload,
            [box = m_payload] { applyPayloadColours(box); });
    frameStack->addWidget(m_payload);
    // The only stretch in the stack: the payload takes the height the other parts leave and
    // scrolls within it.
    stack->addWidget(frame, 1);

    // A repaint is enough for the sheet's own background, because paintEvent resolves the surface
    // colour each time.
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
            qOverload<>(&QWidget::update));
}

void AttachmentSheetView::keyPressEvent(QKeyEvent* event)
{
    // The cancel key closes exactly as "Done" does, from wherever the focus is in the sheet.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AttachmentSheetView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OVNColor::surface().resolved());
}

} // namespace olvane
