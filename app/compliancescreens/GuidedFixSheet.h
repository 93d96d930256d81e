// GuidedFixSheet: the steps of a fix the person makes themselves, with the way into this
// desktop's settings when it has the pane.
#pragma once

#include "app/compliancescreens/SettingsPanels.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/fixes/FixRecords.h"

#include <QDialog>
#include <QPointer>

namespace olvane {

class OVNButtonBase;

/// A sheet 420 points wide: "Fix it yourself", the check's title, the fix's summary, the numbered
/// steps, then "Open Settings" (only when this computer has the pane), "I've done it" and
/// "Cancel". Outside text is plain text. Closing it, by any button or the window, just closes.
class GuidedFixSheet final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 420;

    GuidedFixSheet(QString title, ComplianceFix fix, ComplianceFixStore& store,
                   SettingsPanels panels, QWidget* parent = nullptr);

    /// Null when this computer has no settings panel for the fix.
    OVNButtonBase* openSettingsButton() const { return m_openSettings; }
    OVNButtonBase* doneButton() const { return m_done; }
    OVNButtonBase* cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ComplianceFix m_fix;
    QPointer<ComplianceFixStore> m_store;
    SettingsPanels m_panels;
    OVNButtonBase* m_openSettings = nullptr;
    OVNButtonBase* m_done = nullptr;
    OVNButtonBase* m_cancel = nullptr;
};

} // namespace olvane
