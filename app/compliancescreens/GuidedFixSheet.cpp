// The guided fix sheet.
#include "app/compliancescreens/GuidedFixSheet.h"

#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/fixes/ComplianceFixStore.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Wrapping is on because the sheet's width is fixed, so long text has to grow downwards.
OVNLabel* sheetText(const QString& text, double points, QFont::Weight weight,
                    const OVNAdaptiveColor& color, QWidget* parent)
{
    auto* label = new OVNLabel(text, OVNType::arial(points, weight), color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Builds the sheet once from the fix it is given. The fix and the panels are kept as members
// because the button handlers use them long after construction; the body reads m_fix, since the
// parameter has been moved from.
GuidedFixSheet::GuidedFixSheet(QString title, ComplianceFix fix, ComplianceFixStore& store,
                               SettingsPanels panels, QWidget* parent)
    : QDialog(parent)
    , m_fix(std::move(fix))
    , m_store(&store)
    , m_panels(std::move(panels))
{
    setObjectName(u"guidedFixSheet"_s);
    setWindowTitle(title);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(new OVNEyebrow(u"Fix it yourself"_s, this));
    auto* heading = sheetText(title, 18, QFont::Bold, OVNColor::ink(), this);
    heading->setObjectName(u"title"_s);
    column->addWidget(heading);
    auto* summary = sheetText(m_fix.user_summary, 13, QFont::Normal, OVNColor::muted(), this);
    summary->setObjectName(u"summary"_s);
    column->addWidget(summary);

    auto* steps = new QGridLayout();
    steps->setHorizontalSpacing(8);
    steps->setVerticalSpacing(8);
    // The text column takes the spare width, which keeps the numbers in a narrow column beside it.
    steps->setColumnStretch(1, 1);
    // A fix without a guide counts as one with no steps.
    const QStringList list = m_fix.guide ? m_fix.guide->steps : QStringList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Rows count from 0 and labels from 1, so the step at index 0 shows "1.".
        auto* number = new OVNLabel(QString::number(i + 1) + u"."_s,
                                    OVNType::arial(13, QFont::Bold), OVNColor::ink(), this);
        number->setObjectName(u"stepNumber"_s);
        auto* text = sheetText(list[i], 13, QFont::Normal, OVNColor::ink(), this);
        text->setObjectName(u"step"_s);
        // A long step wraps under itself and stays level with its number's first line.
        steps->addWidget(number, int(i), 0, Qt::AlignTop | Qt::AlignLeft);
        steps->addWidget(text, int(i), 1, Qt::AlignTop);
    }
    // The grid has no parent until it is added to the column. With no steps it is deleted instead,
    // which avoids both a leak and an empty item that would add spacing.
    if (!list.isEmpty()) {
        column->addLayout(steps);
    } else {
        delete steps;
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // Asks whether there is a command to run, meaning the pane is in the table and the settings
    // program is an executable file. Otherwise the button is never made and m_openSettings stays
    // null. A click works the command out again, so it follows the state at that moment.
    if (m_panels.commandFor(m_fix)) {
        m_openSettings = new OVNPrimaryButton(u"Open Settings"_s, true, false, this);
        m_openSettings->setObjectName(u"openSettings"_s);
        // The sheet stays open so the person can follow the steps and come back.
        connect(m_openSettings, &QAbstractButton::clicked, this, [this] { m_panels.open(m_fix); });
        buttons->addWidget(m_openSettings);
    }
    m_done = new OVNGhostButton(u"I've done it"_s, true, this);
    m_done->setObjectName(u"done"_s);
    // The store hears that the guided fix is done before the sheet is accepted. If the store no
    // longer exists, the sheet still closes.
    connect(m_done, &QAbstractButton::clicked, this, [this] {
        if (m_store) {
            m_store->guidedFixDone(m_fix);
        }
        accept();
    });
    buttons->addWidget(m_done);
    buttons->addStretch(1);
    m_cancel = new OVNGhostButton(u"Cancel"_s, true, this);
    m_cancel->setObjectName(u"cancel"_s);
    // Rejecting closes the sheet without telling the store anything.
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
}

// Fills the whole sheet with the surface colour, resolved at each paint and not kept from
// construction.
void GuidedFixSheet::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
}

} // namespace olvane
