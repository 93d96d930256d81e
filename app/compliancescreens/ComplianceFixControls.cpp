// The fix controls of one compliance row.
#include "app/compliancescreens/ComplianceFixControls.h"

#include "app/compliancescreens/GuidedFixSheet.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/fixes/ComplianceFixStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The small indeterminate spinner before a status text.
QProgressBar* busyMark(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(u"spinner"_s);
    // A range of 0 to 0 puts QProgressBar into its busy state, which shows movement without a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(16, 4);
    return bar;
}

// The QPointer is taken by value so the coroutine frame holds its own guarded copy. The caller
// does not await the task, so a reference to the row's member could outlive the row. With the
// store already gone the task ends without doing anything.
QCoro::Task<> refreshFixes(QPointer<ComplianceFixStore> store)
{
    if (store) {
        co_await store->refresh();
    }
}

} // namespace

// The store is held as a QPointer and is not owned, so later uses have to allow for it being gone.
// rebuild() comes last because it reads the fix, phase and setup and adds its widget to m_column.
ComplianceFixControls::ComplianceFixControls(ComplianceCheck check, ComplianceFix fix,
                                             FixPhase phase, ComplianceFixStore& store, Setup setup,
                                             QWidget* parent)
    : QWidget(parent)
    , m_check(std::move(check))
    , m_fix(std::move(fix))
    , m_phase(std::move(phase))
    , m_store(&store)
    , m_setup(std::move(setup))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(u"fixControls"_s);
    m_column->setContentsMargins(0, 6, 0, 0);
    m_column->setSpacing(0);
    rebuild();
}

ComplianceFixControls::~ComplianceFixControls()
{
    // The windows belong to the row; they go with it.
    delete m_confirmation;
    // The sheet is a child of window(), not of this row, so Qt's own child deletion would leave it
    // open after the row is gone. Either pointer may already be null here, since a QPointer clears
    // itself, and deleting null does nothing.
    delete m_sheet;
}

void ComplianceFixControls::setState(ComplianceCheck check, ComplianceFix fix, FixPhase phase)
{
    // Compared before the moves below empty the arguments. The phase is not compared directly,
    // only the model it leads to, so a phase change that draws nothing new keeps the present
    // buttons. A failure reason that reaches the store while the phase stays failed does change
    // the model and so forces a redraw.
    const bool same = check == m_check && fix == m_fix && currentModel(fix, phase) == m_model;
    // Stored even when nothing is redrawn, because trigger(), confirm() and guide() read these
    // members at the time of the click.
    m_check = std::move(check);
    m_fix = std::move(fix);
    m_phase = std::move(phase);
    // The page is drawn again on every change of the monitor; buttons under the pointer stay.
    if (!same) {
        rebuild();
    }
}

// Takes the fix and phase as arguments rather than from the members, so setState() can work out
// the coming model while the old one is still in place. The store is asked for a reason only in
// the failed phase; a refused request gets none.
FixControlsModel ComplianceFixControls::currentModel(const ComplianceFix& fix,
                                                     const FixPhase& phase) const
{
    const std::optional<QString> reason = m_store && phase.kind == FixPhase::Kind::failed
                                              ? m_store->failureReason(fix.control_id)
                                              : std::nullopt;
    return fixControlsModel(fix, phase, reason, m_setup.reasons);
}

void ComplianceFixControls::rebuild()
{
    m_model = currentModel(m_fix, m_phase);
    // Emptied before the old content goes, so button() cannot hand out a button that is waiting to
    // be deleted.
    m_buttons.clear();
    if (m_content) {
        // A button of the old content may be the one whose click led here.
        m_column->removeWidget(m_content);
        // Deletion waits for the event loop, so without hiding it the old content could still show
        // beside the new one until then.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    if (m_model.text) {
        auto* text = new OVNLabel(*m_model.text, OVNType::arial(12), OVNColor::ink(), m_content);
        text->setObjectName(u"fixStatus"_s);
        text->setWordWrap(true);
        if (m_model.spinner) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            row->addWidget(busyMark(m_content), 0, Qt::AlignVCenter);
            row->addWidget(text, 1, Qt::AlignVCenter);
            stack->addLayout(row);
        } else {
            stack->addWidget(text);
        }
    }
    if (!m_model.buttons.isEmpty()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        for (const FixButton& made : m_model.buttons) {
            OVNButtonBase* button = nullptr;
            if (made.primary) {
                button = new OVNPrimaryButton(made.label, true, false, m_content);
            } else {
                button = new OVNGhostButton(made.label, true, m_content);
            }
            button->setObjectName(made.label);
            // Copied out because `made` refers into m_model, which the next rebuild() replaces,
            // while the lambda lives as long as the button.
            const FixAction action = made.action;
            connect(button, &QAbstractButton::clicked, this, [this, action] { trigger(action); });
            row->addWidget(button);
            m_buttons.append(button);
        }
        row->addStretch(1);
        stack->addLayout(row);
    }
    m_content->setVisible(!m_model.isEmpty());
    m_column->addWidget(m_content);
    // The whole widget hides along with its content, so an empty model does not leave the 6-pixel
    // top margin as a gap in the row. An idle fix whose mode is neither auto_fix nor self_serve
    // ends up here.
    setVisible(!m_model.isEmpty());
}

// Searches only the buttons of the latest rebuild(), so a returned pointer is good until the next
// one. Labels are matched exactly, and an unknown label gives null.
OVNButtonBase* ComplianceFixControls::button(const QString& label) const
{
    for (OVNButtonBase* button : m_buttons) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

void ComplianceFixControls::trigger(FixAction action)
{
    // The store can be destroyed while the row is still on screen; from then on clicks do nothing,
    // the Ask Kestrel button included.
    if (!m_store) {
        return;
    }
    const QString control = m_fix.control_id;
    switch (action) {
    case FixAction::confirm:
        confirm();
        break;
    case FixAction::guide:
        guide();
        break;
    case FixAction::stop:
        m_store->stopWaiting(control);
        break;
    case FixAction::keepWaiting:
        m_store->keepWaiting(control);
        break;
    case FixAction::checkAgain:
        // Not awaited: the outcome arrives through the store.
        refreshFixes(m_store);
        break;
    case FixAction::restartNow:
        m_store->restartNow(control);
        break;
    case FixAction::restartLater:
        m_store->restartLater(control, m_check.title);
        break;
    case FixAction::requestAgain:
        m_store->request(m_fix);
        break;
    case FixAction::recheckAgain:
        m_store->guidedFixDone(m_fix);
        break;
    case FixAction::askKestrel:
        // The code comes from the drawn model, so it matches the sentence the user is reading. The
        // callback is checked too, because calling an empty std::function throws.
        if (m_setup.askKestrel && m_model.askCode) {
            m_setup.askKestrel(*m_model.askCode);
        }
        break;
    }
}

bool ComplianceFixControls::guiding() const
{
    // A sheet closed with WA_DeleteOnClose exists until its deferred deletion runs, so a non-null
    // pointer alone does not mean it is up.
    return m_sheet && m_sheet->isVisible();
}

void ComplianceFixControls::confirm()
{
    // A second trigger while the question is still up keeps the first dialog, and with it the fix
    // that was captured for it.
    if (confirming()) {
        return;
    }
    // The fix asked for is the one shown when the alert was raised.
    const ComplianceFix fix = m_fix;
    // The dialog is answered after this method has returned, so trigger()'s check of the store no
    // longer holds by then. The lambda keeps a guarded copy and checks it again before requesting.
    QPointer<ComplianceFixStore> store = m_store;
    auto* box = OVNConfirmDialog::ask(m_check.title, confirmationMessage(m_fix), u"Fix it"_s, this);
    box->setObjectName(u"fixConfirmation"_s);
    connect(box, &OVNConfirmDialog::confirmed, this, [fix, store] {
        if (store) {
            store->request(fix);
        }
    });
    m_confirmation = box;
}

void ComplianceFixControls::guide()
{
    if (guiding()) {
        return;
    }
    // Dereferences m_store without a check of its own, relying on trigger() having returned early
    // when the store is gone. A new caller must make the same check.
    auto* sheet = new GuidedFixSheet(m_check.title, m_fix, *m_store, m_setup.panels, window());
    // The sheet frees itself on closing and m_sheet then turns null, so the next guide() builds a
    // new sheet from the current fix.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->open();
}

} // namespace olvane
