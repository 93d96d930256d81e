// AlertDetailView: the selected notification in full, with its open button, facts card and
// decision section.
#pragma once

#include "app/admin/AlertRules.h"
#include "app/design/OVNButton.h"

#include <QPointer>
#include <QScrollArea>

namespace olvane {

/// A scrolling page on the surface colour, built from its model; it only reports presses of its
/// three buttons, each once per press.
class AlertDetailView final : public QScrollArea
{
    Q_OBJECT

public:
    explicit AlertDetailView(AlertDetailModel model, QWidget* parent = nullptr);

    const AlertDetailModel& model() const { return m_model; }
    /// Null where the model shows no such button.
    OVNGhostButton* openButton() const { return m_open; }
    OVNPrimaryButton* approveButton() const { return m_approve; }
    OVNGhostButton* declineButton() const { return m_decline; }

Q_SIGNALS:
    void openPressed();
    void approvePressed();
    void declinePressed();

private:
    AlertDetailModel m_model;
    QPointer<OVNGhostButton> m_open;
    QPointer<OVNPrimaryButton> m_approve;
    QPointer<OVNGhostButton> m_decline;
};

} // namespace olvane
