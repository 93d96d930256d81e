// RootView: the main window's content: the sign-in screen, or the signed-in window.
#pragma once

#include "app/core/ProfileLoader.h"
#include "base/async/TaskHandle.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace olvane {

class OlvaneApp;

/// The signed-in window: a spinner while loading, the main content once a profile with a role is
/// loaded, the not-set-up screen for a profile without one, and "Couldn't reach Olvane" with
/// Try Again and Sign Out after a failure. The profile task lives as long as this view.
class AuthenticatedRootView final : public QWidget
{
    Q_OBJECT

public:
    explicit AuthenticatedRootView(OlvaneApp& app, QWidget* parent = nullptr);

    RootState state() const { return m_state; }
    QWidget* shown() const { return m_shown; }
    int attempt() const { return m_attempt; }
    /// Clears the error (the spinner shows) and loads again.
    void tryAgain();

private:
    void startProfileTask();
    void follow();

    OlvaneApp& m_app;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_shown;
    std::optional<RootState> m_shownState;
    RootState m_state = RootState::loading;
    int m_attempt = 0;
    TaskHandle m_profileTask;
};

/// The sign-in screen while nobody is signed in, else the signed-in window.
class RootView final : public QWidget
{
    Q_OBJECT

public:
    explicit RootView(OlvaneApp& app, QWidget* parent = nullptr);

    QWidget* shown() const { return m_shown; }

private:
    void follow();

    OlvaneApp& m_app;
    QPointer<QWidget> m_shown;
    std::optional<bool> m_shownSignedIn;
};

} // namespace olvane
