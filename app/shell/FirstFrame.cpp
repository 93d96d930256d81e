#include "app/shell/FirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace olvane {

namespace {

/// Watches one window, then hands the action to the event loop and goes.
class FirstFrameWatch final : public QObject
{
public:
    FirstFrameWatch(QWidget* window, std::function<void()> action)
        : QObject(window)
        , m_action(std::move(action))
    {
        window->installEventFilter(this);
    }

    ~FirstFrameWatch() override
    {
        // Destroyed with its window before the first frame.
        if (m_action) {
            QTimer::singleShot(0, QCoreApplication::instance(), std::move(m_action));
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint || type == QEvent::Hide) {
            // The paint event comes before the frame's flush, which ends this turn.
            QTimer::singleShot(0, QCoreApplication::instance(), std::move(m_action));
            m_action = nullptr;
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

void runAfterFirstFrame(QWidget* window, std::function<void()> action)
{
    if (!window) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
        return;
    }
    new FirstFrameWatch(window, std::move(action));
}

} // namespace olvane
