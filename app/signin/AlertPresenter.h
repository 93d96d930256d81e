// AlertPresenter: the modal questions the enrolment run asks, shown by the app shell.
#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// One modal alert: a message, an informative text and its buttons in order.
struct AlertRequest
{
    QString message;
    QString informative;
    QStringList buttons;
    /// The button that alone answers the Return key; the others have no key equivalent.
    int defaultButton = 0;

    friend bool operator==(const AlertRequest&, const AlertRequest&) = default;
};

/// Shows alerts for the app. Implemented by the app shell with real windows and by tests.
class AlertPresenter
{
public:
    virtual ~AlertPresenter();

    /// Brings the app to the front, even when another app is active.
    virtual void activateApp() = 0;
    /// Shows the alert modally; the index of the button pressed, or nothing when the alert
    /// ended another way.
    virtual QCoro::Task<std::optional<int>> show(AlertRequest alert) = 0;
};

} // namespace olvane
