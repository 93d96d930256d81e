// CompanyScreens: the all-devices and people screens as the signed-in window shows them.
#pragma once

#include "app/core/ScreenRouter.h"

class QWidget;

namespace olvane {

class CompanyStore;
class OlvaneApp;

/// The screen for `screen` (the people or the all-devices screen) over the app's services and
/// the window's company store; null for any other screen. The screen owns what it takes from
/// the app for its whole life.
QWidget* companyScreenInWindow(AppScreen screen, OlvaneApp& app, CompanyStore& company,
                               QWidget* parent);

} // namespace olvane
