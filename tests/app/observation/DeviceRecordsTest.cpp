// The device-area records: observer errors, log filters and levels, computed members, raw names
// and JSON forms.
#include "app/observation/AudioCapabilities.h"
#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/LogCapabilities.h"
#include "app/observation/ObserverError.h"
#include "app/observation/PrintCapabilities.h"
#include "app/observation/ProcessCapabilities.h"
#include "app/observation/SystemCapabilities.h"
#include "base/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Exercises the plain value records of the device area with no live service behind them: error
// texts, log predicates, name conversions and JSON forms. The usual pattern is to build a record,
// convert it, and compare the result with a literal or with the record read back. The literals pin
// the outer format, which a round trip alone would not do, since a writer and a reader that
// changed together would still agree. The tests share no state, so they can run in any order.
TEST(ObserverError, TextsRecoverabilityAndTheRoundTripThroughError)
{
    struct Case
    {
        ObserverError error;
        QString code;
        QString text;
        bool recoverable;
    };
    const Case cases[] = {
        {ObserverError::permissionDenied(u"Microphone"_s), u"observer.permissionDenied"_s,
         u"Permission denied: Microphone"_s, false},
        {ObserverError::apiUnavailable(u"Cannot read volume"_s), u"observer.apiUnavailable"_s,
         u"API unavailable: Cannot read volume"_s, false},
        {ObserverError::underlyingError(u"OSLogStore.fetchLogs"_s, u"store: locked"_s),
         u"observer.underlyingError"_s, u"OSLogStore.fetchLogs: store: locked"_s, true},
        {ObserverError::timeout(), u"observer.timeout"_s, u"Observer timed out"_s, true},
        {ObserverError::alreadyRunning(), u"observer.alreadyRunning"_s,
         u"Observer is already running"_s, false},
        {ObserverError::notRunning(), u"observer.notRunning"_s, u"Observer is not running"_s,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.isRecoverable(), c.recoverable);
        // Error carries the kind as a code and the rest as one text, and from() has to rebuild an
        // equal ObserverError out of these. The underlyingError row is the hard one:
        // "OSLogStore.fetchLogs: store: locked" holds two separators, and splitting at the first
        // gives back the right source and detail.
        const Error carried = c.error.toError();
        EXPECT_EQ(carried, (Error{c.code, c.text}));
        EXPECT_EQ(ObserverError::from(carried), c.error);
    }

    const Error foreign{u"json.type"_s, u"expected a string"_s};
    EXPECT_EQ(ObserverError::from(foreign), std::nullopt);
    // The "observer." prefix is not enough; an unknown code behind it gives no value either.
    EXPECT_EQ(ObserverError::from(Error{u"observer.nonsense"_s, u"x"_s}), std::nullopt);
    // Wrapping keeps the message of the foreign error and drops its code, so "json.type" cannot be
    // found again in the result.
    EXPECT_EQ(ObserverError::wrap(foreign, u"Decoder"_s),
              ObserverError::underlyingError(u"Decoder"_s, u"expected a string"_s));
    EXPECT_EQ(ObserverError::wrap(ObserverError::timeout().toError(), u"Decoder"_s),
              ObserverError::underlyingError(u"Decoder"_s, u"Observer timed out"_s))
        << "an observer error is wrapped like any other";
}

TEST(LogFilter, PredicateStringJoinsNameGroupsAndThePredicate)
{
    struct Case
    {
        const char* name;
        LogFilter filter;
        QString expected;
    };
    // The level differs from row to row but never shows up in the expected text, so the predicate
    // string does not narrow by level. Values within a group are joined by OR and the groups by
    // AND; the parentheses are needed because AND binds more tightly than OR. An empty filter
    // still gives a valid predicate instead of an empty string.
    const Case cases[] = {
        {"nothing, whatever the level", LogFilter{{}, {}, {}, LogLevel::fault, std::nullopt},
         u"eventType == logEvent"_s},
        {"a process and two categories",
         LogFilter{{u"Mail"_s}, {}, {u"network"_s, u"tls"_s}, LogLevel::error, std::nullopt},
         u"(process == \"Mail\") AND (category == \"network\" OR category == \"tls\")"_s},
        {"only a predicate", LogFilter{{}, {}, {}, LogLevel::debug, u"messageType == 16"_s},
         u"(messageType == 16)"_s},
        {"everything, in order",
         LogFilter{{u"a"_s, u"b"_s}, {u"com.x"_s}, {u"c"_s}, LogLevel::info, u"p"_s},
         u"(process == \"a\" OR process == \"b\") AND (subsystem == \"com.x\") AND "
         u"(category == \"c\") AND (p)"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.filter.predicateString().toStdString(), c.expected.toStdString());
    }
}

TEST(LogLevel, OrderedAndWrittenAsTheirRawNames)
{
    // The enumerators have to stay in rising order of severity, because < compares them directly.
    EXPECT_LT(LogLevel::notice, LogLevel::warning);
    EXPECT_LT(LogLevel::error, LogLevel::fault);
    QStringList names;
    // Collecting the names in sequence also pins the order and the completeness of allLogLevels():
    // a level that is added, dropped or moved fails the comparison below.
    for (const auto level : allLogLevels()) {
        names.append(toString(level));
        EXPECT_EQ(logLevelFromJson(toJson(level)).toOptional(), level);
    }
    EXPECT_EQ(names, (QStringList{u"debug"_s, u"info"_s, u"notice"_s, u"warning"_s, u"error"_s,
                                  u"fault"_s}));
    // Reading is case-sensitive and takes names only. The number 4 is refused even though it would
    // be the index of "error" when counting from debug as 0.
    EXPECT_FALSE(logLevelFromJson(nlohmann::json("Error")).ok());
    EXPECT_FALSE(logLevelFromJson(nlohmann::json(4)).ok());
}

TEST(DeviceRecords, RawNamesConvertExactly)
{
    EXPECT_EQ(toString(PrinterInfo::Status::offline), u"offline"_s);
    EXPECT_EQ(printerStatusFromString(u"stopped"_s), PrinterInfo::Status::stopped);
    // A spelling that does not match exactly gives no value, not a default status, so callers have
    // to deal with the gap.
    EXPECT_EQ(printerStatusFromString(u"Stopped"_s), std::nullopt);
    EXPECT_EQ(printJobStateFromString(u"aborted"_s), PrintJob::State::aborted);
    EXPECT_EQ(toString(AudioDeviceChange::ChangeType::defaultChanged), u"defaultChanged"_s);
    EXPECT_EQ(audioInterruptionKindFromString(u"unducking"_s), AudioInterruption::Kind::unducking);
    EXPECT_EQ(bluetoothEventKindFromString(u"signalStrengthChanged"_s),
              BluetoothEvent::Kind::signalStrengthChanged);
    EXPECT_EQ(processEventKindFromString(u"crashed"_s), ProcessEvent::Kind::crashed);
    EXPECT_EQ(processEventKindFromString(u""_s), std::nullopt);
}

// The thresholds must be floats like the volumes. 0.5f - 0.2f rounds to 0.3f, about 0.30000001,
// which equals a float threshold but would exceed a double 0.3 and count as significant. Likewise
// 0.01f is slightly less than a double 0.01, so a fall to 0.01f would wrongly count as muting.
TEST(DeviceRecords, VolumeChangeJudgesInSinglePrecision)
{
    const VolumeChange muting{0.5f, 0.0f, u"master"_s, {}};
    EXPECT_TRUE(muting.isMuting());
    EXPECT_TRUE(muting.isSignificantDrop());
    // 0.01 itself is neither above nor below the muting threshold.
    EXPECT_FALSE((VolumeChange{0.01f, 0.0f, u"master"_s, {}}.isMuting()));
    EXPECT_FALSE((VolumeChange{0.5f, 0.01f, u"master"_s, {}}.isMuting()));
    // A drop of exactly 0.3 is not significant.
    EXPECT_FALSE((VolumeChange{0.5f, 0.2f, u"master"_s, {}}.isSignificantDrop()));
    // From 0.6 to 0.2 is a drop of about 0.4, clearly beyond 0.3.
    EXPECT_TRUE((VolumeChange{0.6f, 0.2f, u"master"_s, {}}.isSignificantDrop()));
}

TEST(DeviceRecords, BluetoothAudioDevicesAndTheDeviceJsonForm)
{
    // The class is matched exactly and in lower case, which is why "Headset" is no audio device.
    for (const auto& [deviceClass, audio] :
         {std::pair{u"headset"_s, true}, std::pair{u"headphones"_s, true},
          std::pair{u"speaker"_s, true}, std::pair{u"Headset"_s, false},
          std::pair{u"peripheral"_s, false}, std::pair{u""_s, false}}) {
        SCOPED_TRACE(deviceClass.toStdString());
        EXPECT_EQ((BluetoothDevice{{}, {}, deviceClass, false, false, {}}.isAudioDevice()), audio);
    }

    const BluetoothDevice withoutRssi{u"aa-bb"_s, u"AirPods"_s, u"headset"_s, true, true, {}};
    const auto json = toJson(withoutRssi);
    // The record has six fields; an unset rssi leaves its key out instead of writing null, and the
    // reader takes the missing key as unset.
    EXPECT_EQ(json.size(), 5u);
    EXPECT_FALSE(json.contains("rssi"));
    EXPECT_EQ(bluetoothDeviceFromJson(json).toOptional(), withoutRssi);
    BluetoothDevice withRssi = withoutRssi;
    withRssi.rssi = -60;
    EXPECT_EQ(bluetoothDeviceFromJson(toJson(withRssi)).toOptional(), withRssi);
    // Unlike rssi, isPaired is required: leaving it out is an error and does not read as false.
    auto missing = json;
    missing.erase("isPaired");
    EXPECT_FALSE(bluetoothDeviceFromJson(missing).ok());
}

TEST(DeviceRecords, AudioProcessAndSystemJsonForms)
{
    const AudioDevice speakers{u"73"_s, u"MacBook Pro Speakers"_s, true, u"built-in"_s};
    EXPECT_EQ(audioDeviceFromJson(toJson(speakers)).toOptional(), speakers);
    auto noTransport = toJson(speakers);
    noTransport.erase("transportType");
    EXPECT_FALSE(audioDeviceFromJson(noTransport).ok());

    const ProcessSnapshot safari{412,
                                 u"Safari"_s,
                                 u"com.apple.Safari"_s,
                                 QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC),
                                 1.5,
                                 300};
    EXPECT_EQ(processSnapshotFromJson(toJson(safari)).toOptional(), safari);
    EXPECT_EQ(toJson(safari)["launchTime"], "2025-03-01T09:30:00Z");
    // The empty braces are an unset bundle identifier and launch time. The two zeros are real
    // values and must come back as such.
    const ProcessSnapshot daemon{88, u"mds"_s, {}, {}, 0, 0};
    const auto daemonJson = toJson(daemon);
    EXPECT_FALSE(daemonJson.contains("bundleIdentifier"));
    EXPECT_FALSE(daemonJson.contains("launchTime"));
    EXPECT_EQ(processSnapshotFromJson(daemonJson).toOptional(), daemon);
    auto hugePid = daemonJson;
    // 1 << 40 does not fit a 32-bit pid and has to be refused. Its low 32 bits are all zero, so
    // plain narrowing would quietly turn it into pid 0.
    hugePid["pid"] = 1LL << 40;
    EXPECT_FALSE(processSnapshotFromJson(hugePid).ok());

    const SystemInfo info{
        u"studio.local"_s, u"14.5.0"_s, u"Mac15,3"_s, u"unknown"_s, 8, 16.0, 3600.5};
    const auto written = toJson(info);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.push_back(key);
    }
    // The keys are expected in this given order, which is not alphabetical. Plain nlohmann::json
    // sorts its keys, so the writer has to return an order-keeping JSON type.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"hostname", "osVersion", "modelIdentifier", "serialNumber",
                                        "cpuCores", "memoryGB", "uptimeSeconds"}));
    // Going through text turns the ordered document into a plain nlohmann::json, whose keys are
    // sorted, so this also shows that reading does not depend on key order.
    EXPECT_EQ(systemInfoFromJson(nlohmann::json::parse(written.dump())).toOptional(), info);
}

} // namespace
} // namespace olvane
