// The this-device screen as the signed-in window shows it.
#pragma once

#include <QWidget>

#include <functional>

namespace olvane {

class CompanyStore;
class OlvaneApp;

/// The compliance page the window puts in the screen; none gives a plain page with a Back button.
using ComplianceDetailMaker = std::function<QWidget*(QWidget* parent, std::function<void()> back)>;

/// The this-device screen over the app's long-lived objects, the shared agent client, survey
/// store and picture store, and this computer's readers. The screen owns what it takes from the
/// app for its whole life.
QWidget* thisDeviceScreenInWindow(OlvaneApp& app, CompanyStore& company, QWidget* parent,
                                  ComplianceDetailMaker makeComplianceDetail = {});

} // namespace olvane
