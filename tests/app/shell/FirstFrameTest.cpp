// Work held back until the first window's first frame: after its paint, once, and never lost.
#include "app/shell/FirstFrame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

class CountingWindow final : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

void runEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

TEST(FirstFrameTest, TheActionRunsOnceOnTheTurnAfterThePaintOrWhenThereIsNoneToWaitFor)
{
    struct Case
    {
        const char* name;
        /// Makes the window (or none) and does to it what the case says, after the watch is set.
        bool withWindow;
        void (*after)(std::unique_ptr<CountingWindow>&);
        /// Whether the window had painted when the action ran.
        bool paintedFirst;
    };
    const Case cases[] = {
        {"shown", true, [](std::unique_ptr<CountingWindow>& w) { w->show(); }, true},
        {"no window", false, [](std::unique_ptr<CountingWindow>&) {}, false},
        {"hidden before it painted", true,
         [](std::unique_ptr<CountingWindow>& w) {
             w->show();
             w->hide();
         },
         false},
        {"destroyed before it was shown", true,
         [](std::unique_ptr<CountingWindow>& w) { w.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CountingWindow> window;
        if (c.withWindow) {
            window = std::make_unique<CountingWindow>();
            window->resize(200, 100);
        }
        int runs = 0;
        int paintsThen = -1;
        CountingWindow* seen = window.get();
        runAfterFirstFrame(window.get(), [&runs, &paintsThen, &window, seen] {
            ++runs;
            paintsThen = window && window.get() == seen ? window->paints : 0;
        });
        c.after(window);
        EXPECT_EQ(runs, 0) << "never inside the call or the event that triggers it";
        runEventsFor(300);
        EXPECT_EQ(runs, 1);
        if (c.paintedFirst) {
            EXPECT_GE(paintsThen, 1) << "the action ran before the first frame";
            // Later frames start nothing again.
            window->update();
            window->repaint();
            runEventsFor(50);
            EXPECT_EQ(runs, 1);
        }
    }
}

} // namespace
} // namespace olvane
