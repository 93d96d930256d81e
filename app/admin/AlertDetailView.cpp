// AlertDetailView: the selected notification in full, with its open button, facts card and
// decision section.
#include "app/admin/AlertDetailView.h"

#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The page behind the detail, painted in the surface colour of the current appearance.
class AlertDetailPage final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // This is the only background behind the detail: the view turns off automatic filling for
        // both the page and the viewport. The colour is resolved on each paint, not kept from
        // construction.
        QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
    }
};

// Shared by the secondary texts of the page. The name becomes the object name, by which a label
// can be found among the page's children.
OVNLabel* wrappedText(const QString& text, double points, const OVNAdaptiveColor& color,
                      const QString& name, QWidget* parent)
{
    auto* label = new OVNLabel(text, OVNType::arial(points), color, parent);
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

} // namespace

// Builds the whole page once from the model, top to bottom: header, then, for an approval, the
// facts and the decision. The button members are assigned only in the branches that create them,
// so a notification without an open button or without decision buttons leaves them untouched here.
AlertDetailView::AlertDetailView(AlertDetailModel model, QWidget* parent)
    : QScrollArea(parent)
    , m_model(std::move(model))
{
    setObjectName(u"alertDetail"_s);
    setFrameShape(QFrame::NoFrame);
    // The page follows the width of the pane, so the texts wrap to it; scrolling starts only when
    // the page's minimum size no longer fits.
    setWidgetResizable(true);
    // A pane narrower than the buttons and the facts scrolls sideways rather than cutting them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new AlertDetailPage(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);

    auto* header = new QVBoxLayout();
    header->setSpacing(8);
    header->addWidget(new OVNEyebrow(m_model.eyebrow, page));
    auto* subject = new OVNLabel(m_model.subject, OVNType::arial(22, QFont::Bold, -0.44),
                                 OVNColor::ink(), page);
    subject->setWordWrap(true);
    subject->setObjectName(u"subject"_s);
    header->addWidget(subject);
    if (m_model.body) {
        auto* body = wrappedText(*m_model.body, 13, OVNColor::muted(), u"body"_s, page);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        header->addWidget(body);
    }
    if (m_model.showsOpen) {
        header->addSpacing(8);
        // A column of its own keeps the caption 6 below the button, closer than the header's
        // spacing of 8.
        auto* link = new QVBoxLayout();
        link->setSpacing(6);
        m_open = new OVNGhostButton(u"Open"_s, false, page);
        m_open->setObjectName(u"open"_s);
        m_open->setToolTip(plainToolTip(m_model.openToolTip));
        connect(m_open, &QAbstractButton::clicked, this, &AlertDetailView::openPressed);
        // Aligned left, the button keeps its own width instead of stretching across the column.
        link->addWidget(m_open, 0, Qt::AlignLeft);
        if (m_model.openCaption) {
            link->addWidget(
                wrappedText(*m_model.openCaption, 12, OVNColor::muted(), u"openCaption"_s, page));
        }
        header->addLayout(link);
    }
    column->addLayout(header);

    // A notification that needs no approval ends with the header. Everything below depends on this
    // flag, so a decision error or a payment note in the model does not show without it.
    if (m_model.showsApproval) {
        auto* facts = new OVNCard(page);
        facts->setObjectName(u"facts"_s);
        for (const AlertFactRow& row : m_model.facts) {
            // Stays null for a fact without a badge. One that is made gets no parent here and is
            // handed to the row.
            QWidget* badge = nullptr;
            if (row.badge) {
                badge = new OVNBadge(row.badge->label, row.badge->tone);
            }
            auto* made = new OVNCardRow(row.label, row.value, false, badge, facts);
            // A fact labelled "Amount" is named "fact:Amount". Rows with equal labels would share
            // a name, so a lookup by name relies on distinct labels.
            made->setObjectName(u"fact:"_s + row.label);
            facts->addWidget(made);
            if (row.hairlineAfter) {
                facts->addWidget(new OVNHairline(facts));
            }
        }
        column->addWidget(facts);
        column->addWidget(new OVNLine(page));

        auto* decision = new QVBoxLayout();
        decision->setSpacing(12);
        decision->addWidget(new OVNEyebrow(u"Your decision"_s, page));
        // Stands before the choice between buttons and outcome, so it can appear with either.
        if (m_model.payNext) {
            decision->addWidget(
                wrappedText(*m_model.payNext, 12.5, OVNColor::muted(), u"payNext"_s, page));
        }
        // Shows either the buttons or the outcome, never both: while there are buttons, an outcome
        // badge or a name in the model is not displayed. The three outcome parts are independent,
        // and each may be absent.
        if (m_model.showsButtons) {
            auto* buttons = new QHBoxLayout();
            buttons->setSpacing(12);
            m_approve = new OVNPrimaryButton(u"Approve request"_s, false, false, page);
            m_approve->setObjectName(u"approve"_s);
            m_decline = new OVNGhostButton(u"Decline"_s, false, page);
            m_decline->setObjectName(u"decline"_s);
            // A decision on its way: neither button sends another.
            m_approve->setEnabled(!m_model.buttonsBusy);
            m_decline->setEnabled(!m_model.buttonsBusy);
            connect(m_approve, &QAbstractButton::clicked, this, &AlertDetailView::approvePressed);
            connect(m_decline, &QAbstractButton::clicked, this, &AlertDetailView::declinePressed);
            buttons->addWidget(m_approve);
            buttons->addWidget(m_decline);
            // Takes the spare width, so the two buttons stay together at the left at their own
            // size.
            buttons->addStretch(1);
            decision->addLayout(buttons);
            decision->addWidget(
                wrappedText(m_model.buttonsNote, 12, OVNColor::muted(), u"buttonsNote"_s, page));
        } else {
            if (m_model.outcomeBadge) {
                auto* badge =
                    new OVNBadge(m_model.outcomeBadge->label, m_model.outcomeBadge->tone, page);
                badge->setObjectName(u"outcome"_s);
                decision->addWidget(badge, 0, Qt::AlignLeft);
            }
            if (m_model.onRequestNote) {
                decision->addWidget(wrappedText(*m_model.onRequestNote, 12, OVNColor::muted(),
                                                u"onRequest"_s, page));
            }
            if (m_model.decidedBy) {
                decision->addWidget(
                    wrappedText(*m_model.decidedBy, 12, OVNColor::muted(), u"decidedBy"_s, page));
            }
        }
        // Outside both branches, so the error can stand below buttons that are still offered as
        // well as below an outcome.
        if (m_model.decisionError) {
            decision->addWidget(wrappedText(*m_model.decisionError, 12.5, OVNColor::err(),
                                            u"decisionError"_s, page));
        }
        column->addLayout(decision);
    }
    // Takes the spare height of a tall pane; without it the sections would be spread apart.
    column->addStretch(1);
    // The page's layout must be in place before this call. The scroll area takes ownership of the
    // page and switches its automatic background filling on, which is why that is turned off only
    // afterwards; done earlier, it would be undone here.
    setWidget(page);
    page->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

} // namespace olvane
