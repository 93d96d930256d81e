// WidgetAlertPresenter: the enrolment's modal questions as message boxes.
#pragma once

#include "app/signin/AlertPresenter.h"

#include <functional>

class QWidget;

namespace olvane {

/// Shows each alert window-modal over the main window when it is shown, else application-modal;
/// waits for it without a nested event loop.
class WidgetAlertPresenter final : public AlertPresenter
{
public:
    explicit WidgetAlertPresenter(std::function<QWidget*()> parentWindow,
                                  std::function<void()> activate);

    void activateApp() override;
    QCoro::Task<std::optional<int>> show(AlertRequest alert) override;

private:
    std::function<QWidget*()> m_parentWindow;
    std::function<void()> m_activate;
};

} // namespace olvane
