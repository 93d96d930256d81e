// Tests of the device frame, the management triplet and the restart reminder.
#include "app/chatscreens/DeviceMarks.h"

#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"
#include "app/modelpictures/ModelPictureStore.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/Screenshots.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>
#include <httplib.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// Holds pictures by model and records each load asked of it; a load waits until released.
class FakePictures final : public ModelPictureSource
{
    Q_OBJECT

public:
    // Models exactly as they were passed, with spaces and repeats kept, so tests can count the
    // loads.
    QStringList loads;
    // Runs parallel to the loads: the token at an index belongs to the load at that index. The
    // copies let a test see a cancellation even after the frame is gone.
    QList<CancellationToken> tokens;
    // Read once when a load starts, so it must be set before the frame is shown.
    bool hold = false;
    QMap<QString, QImage> pictures;
    qint64 gen = 0;

    std::optional<QImage> picture(const QString& model) const override
    {
        // The lookup trims the model but put() stores its key as given. Pictures must therefore be
        // put under the trimmed name: " Mac15,3 " finds "Mac15,3".
        const auto found = pictures.constFind(model.trimmed());
        return found == pictures.constEnd() ? std::nullopt : std::optional(*found);
    }
    qint64 generation() const override { return gen; }
    // A QCoro task runs at once up to its first wait, so the load is recorded as soon as it is
    // called. Taking the model by value keeps it alive across the wait.
    QCoro::Task<> load(QString model, CancellationToken cancel) override
    {
        loads << model;
        tokens << cancel;
        if (hold) {
            // Only release() ends this wait. A cancelled token does not, so a cancelled load can
            // still be resumed later.
            co_await qCoro(this, &FakePictures::released);
        }
    }
    void configure()
    {
        // Raised before the signal, so a listener that asks for the generation while handling it
        // gets the new number.
        ++gen;
        Q_EMIT changed();
    }
    void release() { Q_EMIT released(); }
    // Announces a new picture without touching the generation, so a frame has something to redraw
    // but no new key to load.
    void put(const QString& model, QImage image)
    {
        pictures.insert(model, std::move(image));
        Q_EMIT changed();
    }

Q_SIGNALS:
    void released();
};

TEST(DeviceMarksTest, TheReminderCountsDownThreeDays)
{
    // The count is three minus the days, with negative days taken as zero: 1 gives "2 days", 2
    // gives the singular "1 day", and from 3 on there is no count. Negative values can come from a
    // clock that was set back.
    const std::pair<int, const char*> cases[] = {
        {0, "Since the last restart. Restart within 3 days to stay up to date."},
        {1, "Since the last restart. Restart within 2 days to stay up to date."},
        {2, "Since the last restart. Restart within 1 day to stay up to date."},
        {3, "Restart your computer to stay up to date."},
        {40, "Restart your computer to stay up to date."},
        {-1, "Since the last restart. Restart within 3 days to stay up to date."},
        {-400, "Since the last restart. Restart within 3 days to stay up to date."},
    };
    for (const auto& [days, text] : cases) {
        EXPECT_EQ(restartReminderText(days).toStdString(), std::string(text)) << days;
    }
}

TEST(DeviceMarksTest, TheFrameLoadsOncePerModelAndGeneration)
{
    FakePictures pictures;
    OVNDeviceFrame frame(156, 108, QStringLiteral(" Mac15,3 "), DeviceKind::mac, &pictures);
    EXPECT_TRUE(pictures.loads.isEmpty()) << "nothing before it is shown";
    frame.show();
    // Lets the work started by showing the frame run before the loads are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.loads, QStringList{QStringLiteral(" Mac15,3 ")});
    // The key is the model, untrimmed, then "#" and the generation. A change in either part is
    // what starts another load.
    EXPECT_EQ(frame.loadKey(), QStringLiteral(" Mac15,3 #0"));
    // 48.6 is 0.45 times the frame's height of 108.
    EXPECT_DOUBLE_EQ(frame.symbolSize(), 48.6);
    EXPECT_FALSE(frame.showsPicture());

    // A repaint on its own must not start a load either.
    frame.update();
    pictures.put(QStringLiteral("Mac15,3"), QImage(40, 20, QImage::Format_RGB32));
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.loads.size(), 1) << "a new picture with the same key starts nothing";
    EXPECT_TRUE(frame.showsPicture());
    EXPECT_EQ(frame.accessibleName(), QStringLiteral(" Mac15,3 ")) << "the label is untrimmed";

    // Raises the generation from 0 to 1, which changes the key although the model is the same.
    pictures.configure();
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.loads.size(), 2) << "a configured store is asked again";
    EXPECT_EQ(frame.loadKey(), QStringLiteral(" Mac15,3 #1"));
}

TEST(DeviceMarksTest, ALoadEndsWithItsFrameOrItsKey)
{
    FakePictures pictures;
    // Keeps the first load unfinished, so there is something left to cancel when the key changes.
    pictures.hold = true;
    // Held by pointer so that the frame can be destroyed in the middle of the test while the
    // source lives on.
    auto frame = std::make_unique<OVNDeviceFrame>(60, 40, QStringLiteral("Mac14,2"),
                                                  DeviceKind::mac, &pictures);
    frame->show();
    QCoreApplication::processEvents();
    pictures.configure();
    QCoreApplication::processEvents();
    ASSERT_EQ(pictures.tokens.size(), 2);
    EXPECT_TRUE(pictures.tokens[0].isCancelled()) << "a new key cancels the old load";
    EXPECT_FALSE(pictures.tokens[1].isCancelled());
    frame.reset();
    EXPECT_TRUE(pictures.tokens[1].isCancelled()) << "a removed frame cancels its load";
    // Resumes both loads after their frame is gone. They finish here instead of staying suspended
    // on a source that is about to be destroyed.
    pictures.release();
    QCoreApplication::processEvents();
}

TEST(DeviceMarksTest, AFrameWithoutAModelNeverAsksAndShowsTheKindSymbol)
{
    FakePictures pictures;
    OVNDeviceFrame frame(60, 40, std::nullopt, DeviceKind::other, &pictures);
    frame.show();
    pictures.configure();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pictures.loads.isEmpty());
    EXPECT_FALSE(frame.showsPicture());
    // Without a model only the generation is left in the key. It has moved on to 1, yet the new
    // key still asks for nothing.
    EXPECT_EQ(frame.loadKey(), QStringLiteral("#1"));
    const std::pair<DeviceKind, const char*> symbols[] = {
        {DeviceKind::mac, "laptopcomputer"},   {DeviceKind::windows, "pc"},
        {DeviceKind::iPhone, "iphone"},        {DeviceKind::iPad, "ipad"},
        {DeviceKind::other, "laptopcomputer"},
    };
    for (const auto& [kind, name] : symbols) {
        EXPECT_EQ(OVNDeviceFrame::symbolName(kind), QString::fromLatin1(name));
        // Matching the expected name isn't enough: a name missing from the symbol set would leave
        // the frame nothing to draw.
        EXPECT_TRUE(OVNSymbols::contains(OVNDeviceFrame::symbolName(kind))) << name;
    }
}

/// The platform's answer for the frame's model: a picture on a loopback https server.
QCoro::Task<PlatformResult<std::optional<QString>>> pictureAddress(QString address, QString)
{
    // The address is a by-value parameter, so the coroutine keeps its own copy.
    co_return std::optional<QString>(address);
}

TEST(DeviceMarksTest, AShownFrameGetsItsPictureFromTheStore)
{
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    test::LoopbackHttps server;
    // httplib calls the handler on a server thread, so it gets its own copy of the bytes. The
    // route is added before the server starts.
    server.routes().Get("/valid.png", [png](const httplib::Request&, httplib::Response& response) {
        response.set_content(png.toStdString(), "image/png");
    });
    ASSERT_TRUE(server.start());
    ModelPictureStore store(ModelPictureStore::Options{nullptr, server.tls(), false});
    const QString address = server.url(u"/valid.png"_s).toString();
    // Configured before the frame exists, so that its first load already has an address to ask
    // for.
    store.configure([address](QString model) { return pictureAddress(address, std::move(model)); },
                    std::nullopt);

    OVNDeviceFrame frame(156, 108, u"Mac15,3"_s, DeviceKind::mac, &store);
    EXPECT_FALSE(frame.showsPicture());
    frame.show();
    // The picture arrives over a real connection, so the test waits for the condition and not for
    // a fixed number of event turns.
    EXPECT_TRUE(test::runEventsUntil([&] { return frame.showsPicture(); }));
    // The picture shows as the store takes it; the load itself ends a turn later.
    test::settleEvents();
}

TEST(DeviceMarksTest, TheTripletSaysEachStateInWordsAndType)
{
    // These are plain tests without a fixture, so the fonts have to be installed here.
    ASSERT_TRUE(OVNType::installFonts());
    for (const bool card : {true, false}) {
        SCOPED_TRACE(card ? "in a card" : "alone");
        const double size = card ? 11 : 10.5;
        // One mark for each state: true is enrolled, an empty value is not known, and false is not
        // enrolled. Not known must never read as not enrolled.
        OVNManagementTriplet triplet(true, std::nullopt, false, card);
        EXPECT_EQ(triplet.accessibleName(),
                  QStringLiteral("Olvane enrolled, MDM not known, RMM not enrolled"));
        EXPECT_EQ(triplet.mark(0)->toolTip(), QStringLiteral("OVN \u2014 Olvane \u2014 enrolled"));
        EXPECT_EQ(triplet.mark(1)->toolTip(),
                  QStringLiteral("MDM \u2014 mobile device management \u2014 not known"));
        EXPECT_EQ(
            triplet.mark(2)->toolTip(),
            OVNManagementTriplet::kRemoteMonitoringVendor +
                QStringLiteral(" \u2014 remote monitoring and management \u2014 not enrolled"));
        EXPECT_TRUE(triplet.mark(0)->font().bold());
        EXPECT_FALSE(triplet.mark(1)->font().bold());
        EXPECT_FALSE(triplet.mark(2)->font().bold());
        // The spacing is 0.88 in a card and 0.84 alone. The tolerance of 0.02 is smaller than that
        // gap, so one size can't pass for the other.
        EXPECT_NEAR(triplet.mark(0)->font().letterSpacing(), 0.08 * size, 0.02);
        EXPECT_EQ(triplet.mark(0)->color(), OVNColor::ink());
        EXPECT_NEAR(triplet.mark(1)->color().light.alphaF(), 0.32, 0.01);
        EXPECT_EQ(triplet.separator(0)->text(), QStringLiteral("\u00B7"));
        EXPECT_EQ(triplet.separator(1)->color(), OVNColor::line());
        for (int i = 0; i < 3; ++i) {
            // The weight is taken from the mark itself, so this compares the rest of the font; the
            // bold checks above cover the weight.
            EXPECT_EQ(triplet.mark(i)->font(),
                      OVNType::arial(size, triplet.mark(i)->font().weight(), 0.08 * size));
        }
    }
    OVNManagementTriplet all(true, true, true, false);
    EXPECT_EQ(all.accessibleName(), QStringLiteral("Olvane enrolled, MDM enrolled, RMM enrolled"));
    OVNManagementTriplet none(false, false, false, false);
    EXPECT_EQ(none.accessibleName(),
              QStringLiteral("Olvane not enrolled, MDM not enrolled, RMM not enrolled"));
}

} // namespace
} // namespace olvane

#include "DeviceMarksTest.moc"
