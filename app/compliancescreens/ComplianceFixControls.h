// ComplianceFixControls: the status and buttons of one compliance row's fix, with the
// confirmation before a fix is requested and the guided sheet.
#pragma once

#include "app/compliancescreens/FixControlsModel.h"
#include "app/compliancescreens/GuidedFixSheet.h"
#include "app/compliancescreens/SettingsPanels.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/monitoring/ComplianceCheck.h"

#include <QPointer>
#include <QWidget>

#include <functional>
class QVBoxLayout;

namespace olvane {

class OVNButtonBase;

/// Draws `fixControlsModel` for the phase it is given and sends every button to the store (or to
/// `askKestrel` with the failure code). Its only state is whether the confirmation or the guided
/// sheet is up; both stay up while the row is drawn again.
class ComplianceFixControls final : public QWidget
{
    Q_OBJECT

public:
    struct Setup
    {
        std::function<void(QString code)> askKestrel;
        QHash<QString, FixReasons::Reason> reasons;
        SettingsPanels panels;
    };

    ComplianceFixControls(ComplianceCheck check, ComplianceFix fix, FixPhase phase,
                          ComplianceFixStore& store, Setup setup, QWidget* parent = nullptr);
    ~ComplianceFixControls() override;

    /// Draws the row's fix again for a new phase (or a new record of the fix).
    void setState(ComplianceCheck check, ComplianceFix fix, FixPhase phase);
    const FixControlsModel& model() const { return m_model; }

    /// The button with that label now shown, if any.
    OVNButtonBase* button(const QString& label) const;
    /// Runs a button's action as a click does.
    void trigger(FixAction action);

    /// Whether the confirmation or the sheet is up, and the windows themselves (null when not).
    bool confirming() const { return m_confirmation && m_confirmation->isVisible(); }
    bool guiding() const;
    OVNConfirmDialog* confirmation() const { return m_confirmation; }
    GuidedFixSheet* sheet() const { return m_sheet; }

private:
    void rebuild();
    FixControlsModel currentModel(const ComplianceFix& fix, const FixPhase& phase) const;
    void confirm();
    void guide();

    ComplianceCheck m_check;
    ComplianceFix m_fix;
    FixPhase m_phase;
    QPointer<ComplianceFixStore> m_store;
    Setup m_setup;
    FixControlsModel m_model;
    QVBoxLayout* m_column;
    QWidget* m_content = nullptr;
    QList<OVNButtonBase*> m_buttons;
    QPointer<OVNConfirmDialog> m_confirmation;
    QPointer<GuidedFixSheet> m_sheet;
};

} // namespace olvane
