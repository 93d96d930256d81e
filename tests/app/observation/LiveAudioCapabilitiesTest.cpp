// LiveAudioCapabilities against a private PulseAudio server with null sinks.
#include "app/observation/LiveAudioCapabilities.h"

#include "app/observation/ObserverError.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/PulseServer.h"
#include "tests/support/StreamWait.h"
#include "tests/support/TempDir.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {

// Runs the live audio queries and streams against a PulseAudio server that each fixture test owns,
// so sinks, volumes and defaults can change freely. Tests alter the server through pactl, then
// finish a query or wait for the next stream item. A stream test calls opened() before its first
// change, since connecting goes on in the background and an earlier change could pass unseen.
// nextWithin() answers on two levels: an empty outer value means nothing came in time, an empty
// inner one that the stream ended. PrintTo stands outside the unnamed namespace, beside
// AudioDevice, so GoogleTest can find it.
void PrintTo(const AudioDevice& device, std::ostream* out)
{
    *out << "{" << device.id.toStdString() << ", " << device.name.toStdString() << ", "
         << device.isDefault << ", " << device.transportType.toStdString() << "}";
}

namespace {

using test::nextWithin;
using test::PulseServer;

// Bounds each wait for an event, so a stream that hangs fails its test instead of blocking the
// run.
constexpr auto kEventLimit = 5s;

// Gives the bare message without the "API unavailable: " prefix that text() adds, and falls back
// to the plain message for errors of other origin.
QString errorMessage(const Error& error)
{
    const auto observer = ObserverError::from(error);
    return observer ? observer->message : error.message;
}

TEST(AudioTransportTypeTest, MapsTheServersBusAndPortNames)
{
    struct Case
    {
        const char* name;
        QHash<QString, QString> properties;
        QString port;
        QString expected;
    };
    // The rows fix which hint wins. A usb bus decides even with an analog port, while on a pci
    // card an hdmi port or an hdmi profile overrides "built-in". A bus that is missing or not
    // recognised gives "other".
    const Case cases[] = {
        {"usb headset", {{u"device.bus"_s, u"usb"_s}}, u"analog-output"_s, u"usb"_s},
        {"bluetooth by bus", {{u"device.bus"_s, u"bluetooth"_s}}, {}, u"bluetooth"_s},
        {"bluetooth by api (PipeWire)", {{u"device.api"_s, u"bluez5"_s}}, {}, u"bluetooth"_s},
        {"on-board card", {{u"device.bus"_s, u"pci"_s}}, u"analog-output-speaker"_s, u"built-in"_s},
        {"hdmi port on the on-board card",
         {{u"device.bus"_s, u"pci"_s}},
         u"hdmi-output-0"_s,
         u"hdmi"_s},
        {"hdmi profile",
         {{u"device.bus"_s, u"pci"_s}, {u"device.profile.name"_s, u"hdmi-stereo"_s}},
         {},
         u"hdmi"_s},
        {"null sink, no bus", {}, {}, u"other"_s},
        {"network sink", {{u"device.bus"_s, u"network"_s}}, {}, u"other"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(audioTransportType(c.properties, c.port), c.expected);
    }
}

class LiveAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isReady()) << server.setupLog().toStdString();
        // Chosen by hand, so later sinks do not take over as the server's own pick.
        ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"test"_s}));
    }

    /// Waits until the streams made so far have connected and subscribed.
    static void opened() { test::settleEvents(kEventLimit); }

    // The server is declared first because audio takes its address on construction. Members are
    // destroyed in reverse order, so audio also goes away while the server still exists.
    PulseServer server;
    LiveAudioCapabilities audio{server.address()};
};

TEST_F(LiveAudioTest, ReadsTheDefaultOutputItsVolumeAndMute)
{
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"50%"_s}));
    ASSERT_TRUE(server.pactl({u"set-sink-mute"_s, u"test"_s, u"1"_s}));

    const auto device = test::finish(audio.getOutputDevice({})).value();
    ASSERT_TRUE(device) << device.error().message.toStdString();
    EXPECT_EQ(device->name, u"Null Output"_s);
    EXPECT_TRUE(device->isDefault);
    EXPECT_EQ(device->transportType, u"other"_s);

    // Volume is a fraction of full scale, so 50% reads as 0.5. It keeps that value while the sink
    // is muted; mute is a separate state.
    const auto volume = test::finish(audio.getSystemVolume({})).value();
    ASSERT_TRUE(volume);
    EXPECT_FLOAT_EQ(*volume, 0.5f);
    const auto muted = test::finish(audio.getMuteState({})).value();
    ASSERT_TRUE(muted);
    EXPECT_TRUE(*muted);
}

TEST_F(LiveAudioTest, ListsEveryOutputAndMarksOnlyTheDefault)
{
    // The result is the id the server assigned to the sink, needed below to build the expected
    // device.
    const auto usb = server.addSink(u"usbsink"_s, u"USB Headset"_s, u"device.bus=usb"_s);
    ASSERT_TRUE(usb);
    const auto first = test::finish(audio.getOutputDevice({})).value();
    ASSERT_TRUE(first);

    auto devices = test::finish(audio.getAllOutputDevices({})).value();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2);
    EXPECT_EQ(devices->at(0), *first);
    EXPECT_EQ(devices->at(1), (AudioDevice{*usb, u"USB Headset"_s, false, u"usb"_s}));

    // The list does not reorder itself around the default: both devices keep their places and only
    // the flag moves.
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"usbsink"_s}));
    devices = test::finish(audio.getAllOutputDevices({})).value();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2);
    EXPECT_FALSE(devices->at(0).isDefault);
    EXPECT_TRUE(devices->at(1).isDefault);
}

TEST_F(LiveAudioTest, AMonitorIsNoInputButARealSourceIs)
{
    // With only a null sink the server's default source is that sink's monitor.
    auto input = test::finish(audio.getInputDevice({})).value();
    // The monitor must count as no input at all, so the query fails instead of returning it.
    ASSERT_FALSE(input);
    EXPECT_EQ(errorMessage(input.error()), u"Could not get default input device"_s);

    // The second attempt leaves out the description, in case the module refuses that argument. The
    // name can therefore differ, and below it is only checked for not being empty.
    ASSERT_TRUE(server.pactl({u"load-module"_s, u"module-null-source"_s, u"source_name=mic"_s,
                              u"description=Desk\\ Microphone"_s}) ||
                server.pactl({u"load-module"_s, u"module-null-source"_s, u"source_name=mic"_s}));
    ASSERT_TRUE(server.pactl({u"set-default-source"_s, u"mic"_s}));
    input = test::finish(audio.getInputDevice({})).value();
    ASSERT_TRUE(input) << input.error().message.toStdString();
    EXPECT_TRUE(input->isDefault);
    EXPECT_FALSE(input->name.isEmpty());
}

TEST(LiveAudioNoServerTest, EveryQueryGivesTheUnavailableErrorAndTheVolumeStreamEnds)
{
    test::TempDir dir;
    // The address names a socket in a fresh temporary directory where nothing listens, so
    // connecting fails at once.
    LiveAudioCapabilities audio(u"unix:"_s + dir.file(u"native"_s));

    const auto volume = test::finish(audio.getSystemVolume({})).value();
    ASSERT_FALSE(volume);
    const auto observer = ObserverError::from(volume.error());
    ASSERT_TRUE(observer);
    EXPECT_EQ(observer->kind, ObserverError::Kind::apiUnavailable);
    // libpulse's "connection refused".
    EXPECT_EQ(observer->text(),
              u"API unavailable: Could not get default output device (OSStatus 6)"_s);

    const auto device = test::finish(audio.getOutputDevice({})).value();
    ASSERT_FALSE(device);
    // The output queries all begin with the default output device, so device, volume and mute fail
    // with one and the same error.
    EXPECT_EQ(device.error(), volume.error());
    const auto muted = test::finish(audio.getMuteState({})).value();
    ASSERT_FALSE(muted);
    EXPECT_EQ(muted.error(), volume.error());
    const auto input = test::finish(audio.getInputDevice({})).value();
    ASSERT_FALSE(input);
    EXPECT_EQ(errorMessage(input.error()), u"Could not get default input device"_s);
    // Listing behaves differently: without a server it succeeds with an empty list, so a caller
    // cannot tell this case from a machine with no outputs.
    const auto all = test::finish(audio.getAllOutputDevices({})).value();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->isEmpty());

    auto volumes = audio.streamVolumeChanges();
    const auto first = nextWithin(volumes, kEventLimit);
    // The outer check says an answer came in time; the inner one says that the answer was the end
    // of the stream.
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    auto devices = audio.streamDeviceChanges();
    const auto none = nextWithin(devices, kEventLimit);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(LiveAudioTest, VolumeStreamReportsMovesAboveTheStepOnly)
{
    // Raw units are used because 65536 is full volume, so 32768 is exactly 0.5 with no rounding of
    // percentages.
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"32768"_s})); // 0.5
    auto stream = audio.streamVolumeChanges();
    opened();

    // 0.503 stays within the step of the last reported 0.5; 0.506 goes beyond it.
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"32965"_s}));
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"33161"_s}));
    auto change = nextWithin(stream, kEventLimit);
    ASSERT_TRUE(change && *change);
    // The previous value is 0.5 and not 0.503, so a change too small to report does not move the
    // baseline. If it did, the second step would be only 196 / 65536, about 0.003, and slow fades
    // would never be reported.
    EXPECT_FLOAT_EQ((*change)->previous, 0.5f);
    EXPECT_FLOAT_EQ((*change)->current, 33161.0f / 65536.0f);
    EXPECT_EQ((*change)->channel, u"master"_s);
    EXPECT_TRUE((*change)->timestamp.isValid());

    // Muting changes the device but not its volume.
    ASSERT_TRUE(server.pactl({u"set-sink-mute"_s, u"test"_s, u"1"_s}));
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"0"_s}));
    // Items arrive in order, so a report caused by muting would be read here first, with the
    // volume still at 0.506, and fail the checks. The real change, 0.506 to 0, ends below 0.01 and
    // drops by more than 0.3, so both judgements hold.
    change = nextWithin(stream, kEventLimit);
    ASSERT_TRUE(change && *change);
    EXPECT_FLOAT_EQ((*change)->previous, 33161.0f / 65536.0f);
    EXPECT_FLOAT_EQ((*change)->current, 0.0f);
    EXPECT_TRUE((*change)->isMuting());
    EXPECT_TRUE((*change)->isSignificantDrop());
}

TEST_F(LiveAudioTest, VolumeStreamKeepsWatchingTheDeviceThatWasDefault)
{
    ASSERT_TRUE(server.addSink(u"second"_s, u"Second"_s));
    auto stream = audio.streamVolumeChanges();
    opened();
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"second"_s}));
    // This change to the new default must stay silent. Had the stream followed the default, its
    // first item would show 0.2 instead of the 0.4 that comes from 26214 / 65536.
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"second"_s, u"20%"_s}));
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"26214"_s}));
    const auto change = nextWithin(stream, kEventLimit);
    ASSERT_TRUE(change && *change);
    EXPECT_FLOAT_EQ((*change)->previous, 1.0f);
    EXPECT_FLOAT_EQ((*change)->current, 26214.0f / 65536.0f);
}

TEST_F(LiveAudioTest, DeviceStreamReportsANewDefaultOutputOnly)
{
    // The sink is added before the stream opens, so its arrival cannot be mixed up with the
    // changes under test.
    const auto usb = server.addSink(u"usbsink"_s, u"USB Headset"_s, u"device.bus=usb"_s);
    ASSERT_TRUE(usb);
    auto stream = audio.streamDeviceChanges();
    opened();

    // Server changes that leave the default output alone give nothing.
    ASSERT_TRUE(server.pactl({u"set-default-source"_s, u"usbsink.monitor"_s}));
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"usbsink"_s}));
    auto change = nextWithin(stream, kEventLimit);
    ASSERT_TRUE(change && *change);
    EXPECT_EQ((*change)->device, (AudioDevice{*usb, u"USB Headset"_s, true, u"usb"_s}));
    EXPECT_EQ((*change)->changeType, AudioDeviceChange::ChangeType::defaultChanged);

    // Going back to a device that was the default before is a change like any other and gets its
    // own item.
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"test"_s}));
    change = nextWithin(stream, kEventLimit);
    ASSERT_TRUE(change && *change);
    EXPECT_EQ((*change)->device.name, u"Null Output"_s);
    EXPECT_EQ((*change)->device.transportType, u"other"_s);
}

TEST_F(LiveAudioTest, StreamsOpenWithoutWaitingForAServerThatHangs)
{
    // Opening a stream on the caller's thread would wait out the server's limit and end it.
    server.pause();
    // Both streams are opened while the server is paused, and resume() is reached only after these
    // calls return. opened() has to wait until after resume(), since no connection can complete
    // before it.
    auto volumes = audio.streamVolumeChanges();
    auto devices = audio.streamDeviceChanges();
    server.resume();
    opened();

    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"20%"_s}));
    const auto volume = nextWithin(volumes, kEventLimit);
    ASSERT_TRUE(volume && *volume) << "the volume stream ended";
    // The server keeps whole volume units: 20% of 65536 is 13107.2, so the value read back is only
    // close to 0.2.
    EXPECT_NEAR((*volume)->current, 0.2f, 0.001f);
    // Adding a sink alone does not change the default, since SetUp chose one by hand; the explicit
    // switch on the next line produces the event.
    ASSERT_TRUE(server.addSink(u"second"_s, u"Second"_s));
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"second"_s}));
    const auto device = nextWithin(devices, kEventLimit);
    ASSERT_TRUE(device && *device) << "the device stream ended";
    EXPECT_EQ((*device)->device.name, u"Second"_s);
}

TEST_F(LiveAudioTest, CancelledCallerGetsTheCancelledError)
{
    CancellationSource source;
    // Cancelling before the query starts avoids any race with a quick answer from the server.
    source.cancel();
    const auto volume = test::finish(audio.getSystemVolume(source.token())).value();
    ASSERT_FALSE(volume);
    EXPECT_EQ(volume.error().code, kCancelledErrorCode.toString());
    // The listing query turns a missing server into an empty list, but cancellation still has to
    // come through as an error, so that callers do not take it for "no devices".
    const auto devices = test::finish(audio.getAllOutputDevices(source.token())).value();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().code, kCancelledErrorCode.toString());
}

TEST_F(LiveAudioTest, InterruptionStreamEndsAtOnce)
{
    // This stream has nothing to deliver. Ending it at once lets a reading loop finish instead of
    // waiting forever.
    auto stream = audio.streamInterruptions();
    const auto first = nextWithin(stream, kEventLimit);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
}

TEST_F(LiveAudioTest, ServerThatDiesEndsBothStreams)
{
    auto volumes = audio.streamVolumeChanges();
    auto devices = audio.streamDeviceChanges();
    opened();
    // Nobody closes the streams here; they have to notice the lost connection and end by
    // themselves.
    server.kill();

    const auto volume = nextWithin(volumes, kEventLimit);
    ASSERT_TRUE(volume) << "the volume stream hung";
    EXPECT_FALSE(*volume);
    const auto device = nextWithin(devices, kEventLimit);
    ASSERT_TRUE(device) << "the device stream hung";
    EXPECT_FALSE(*device);

    // A query after the death must fail and not repeat an earlier value. Only the start of the
    // message is compared, because the status number at its end depends on how the connection
    // failed.
    const auto query = test::finish(audio.getSystemVolume({})).value();
    ASSERT_FALSE(query);
    EXPECT_TRUE(errorMessage(query.error()).startsWith(u"Could not get default output device"_s));
}

TEST_F(LiveAudioTest, ReaderThatGivesUpDisconnectsOnTheMainThread)
{
    // Counts how often the application's name occurs in the server's client list, which shows from
    // outside whether connections are still open.
    const auto clients = [this] {
        return server.pactl({u"list"_s, u"clients"_s}).value_or(QString()).count(u"Olvane"_s);
    };
    {
        // Leaving this block destroys both streams while they are connected, as a reader that
        // gives up would.
        auto volumes = audio.streamVolumeChanges();
        auto devices = audio.streamDeviceChanges();
        opened();
        // A lower bound is enough, as one client's entry can mention the name more than once.
        EXPECT_GE(clients(), 2);
    }
    // The teardown was posted to the main thread; nothing is left once it has run.
    EXPECT_TRUE(test::runEventsUntil([&] { return clients() == 0; }, kEventLimit));
}

} // namespace
} // namespace olvane
