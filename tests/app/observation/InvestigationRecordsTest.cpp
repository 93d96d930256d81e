// Metadata values, events, assessments and summaries in JSON, and the event emitter.
#include "app/observation/EventEmitter.h"
#include "app/observation/InvestigationModel.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::drive;
using test::FakeClock;

// Checks the JSON forms of metadata values, events, assessments and summaries, then follows events
// from an emitter through a stream to a reader. sampleEvent() supplies one fixed event to both the
// JSON and the emitter tests, so it has to return an equal value on every call. The emitter test
// finishes the stream before reading it, because readAll() returns only once the stream has ended.
MetadataValue roundTrip(const MetadataValue& value)
{
    auto back = metadataValueFromJson(toJson(value));
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().message.toStdString());
    // On failure a marker value goes back, so the caller's comparison fails too and nothing
    // dereferences an error result.
    return back.ok() ? *back : MetadataValue(u"<failed>"_s);
}

TEST(MetadataValue, JsonFormsRoundTripAndStayApart)
{
    EXPECT_EQ(toJson(MetadataValue::null()), nlohmann::json({{"type", "null"}}));
    EXPECT_EQ(toJson(MetadataValue(3)), nlohmann::json({{"type", "int"}, {"value", 3}}));
    // The type tag is what separates 3 from 3.0. nlohmann::json treats the two numbers as equal,
    // so comparing the values alone would not show a lost type.
    EXPECT_EQ(toJson(MetadataValue(3.0))["type"], "double");
    EXPECT_NE(MetadataValue(3), MetadataValue(3.0));

    // An object inside an array inside an object, with a null among the elements, makes both
    // reader and writer recurse through each kind of container.
    const MetadataValue nested(MetadataValue::Object{
        {u"list"_s, MetadataValue(MetadataValue::Array{
                        MetadataValue(MetadataValue::Object{{u"k"_s, MetadataValue(true)}}),
                        MetadataValue::null(), MetadataValue(2.5)})},
        {u"name"_s, MetadataValue(u"Mail"_s)}});
    EXPECT_EQ(roundTrip(nested), nested);
    EXPECT_EQ(roundTrip(MetadataValue(-7)), MetadataValue(-7));

    // A stray value beside the null type is ignored, not refused.
    const auto nullWithValue =
        metadataValueFromJson(nlohmann::json{{"type", "null"}, {"value", 5}});
    ASSERT_TRUE(nullWithValue.ok());
    EXPECT_TRUE(nullWithValue->isNull());

    // Nothing is coerced: an int given as the text "3" or as 3.5 fails, as do an unknown type, a
    // missing type and a missing value.
    const nlohmann::json bad[] = {
        {{"type", "float"}, {"value", 1.0}},
        {{"type", "int"}},
        {{"type", "int"}, {"value", "3"}},
        {{"type", "int"}, {"value", 3.5}},
        {{"type", "array"}, {"value", {{"type", "nope"}}}},
        {{"value", 1}},
    };
    for (const auto& json : bad) {
        EXPECT_FALSE(metadataValueFromJson(json).ok()) << json.dump();
    }
}

InvestigationEvent sampleEvent()
{
    // The id is written here in lower case so that the JSON test can see it change to upper case.
    return InvestigationEvent{QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s),
                              QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC),
                              u"UnifiedLogObserver"_s,
                              EventSeverity::warning,
                              u"log_entry"_s,
                              u"disk /dev/sda1 full"_s,
                              {{u"process"_s, MetadataValue(u"kernel"_s)}}};
}

TEST(InvestigationEvent, JsonUsesUpperCaseIdsAndWholeSecondDates)
{
    const auto json = toJson(sampleEvent());
    // QUuid's own text form is lower case and in braces, so the writer has to convert it. Reading
    // gives back an equal id, as QUuid compares by value and not by spelling.
    EXPECT_EQ(json["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(json["timestamp"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(investigationEventFromJson(json).toOptional(), sampleEvent());

    for (const char* severity : {"Warning", "fatal"}) {
        auto doc = json;
        doc["severity"] = severity;
        EXPECT_FALSE(investigationEventFromJson(doc).ok()) << severity;
    }
    // One unreadable metadata entry fails the whole event; it is not dropped silently.
    auto badMetadata = json;
    badMetadata["metadata"]["x"] = {{"type", "weird"}};
    EXPECT_FALSE(investigationEventFromJson(badMetadata).ok());
    // Each key is required, so erasing them one at a time must fail every time.
    for (const char* key :
         {"id", "timestamp", "observer", "severity", "category", "summary", "metadata"}) {
        auto doc = json;
        doc.erase(key);
        EXPECT_FALSE(investigationEventFromJson(doc).ok()) << key;
    }
    EXPECT_LT(EventSeverity::warning, EventSeverity::error);
    EXPECT_LT(EventSeverity::error, EventSeverity::critical);
}

TEST(HypothesisAssessment, ConfidenceIsLeftOutAndListsDefaultToEmpty)
{
    // make() takes no confidence, and an unset one is left out of the JSON.
    const auto made = HypothesisAssessment::make(Hypothesis{u"Wi-Fi"_s, {u"NetworkObserver"_s}},
                                                 u"No findings support this."_s, {}, {});
    const auto json = toJson(made);
    EXPECT_FALSE(json.contains("confidence"));
    EXPECT_EQ(hypothesisAssessmentFromJson(json).toOptional(), made);

    // A document without the ID lists still reads, and a confidence that is present is kept. The
    // title, by contrast, is required, as the check below shows.
    const auto sparse = hypothesisAssessmentFromJson(
        nlohmann::json{{"hypothesisTitle", "t"}, {"verdict", "v"}, {"confidence", 0.5}});
    ASSERT_TRUE(sparse.ok());
    EXPECT_TRUE(sparse->supportingEventIDs.isEmpty());
    EXPECT_EQ(sparse->confidence, 0.5);
    EXPECT_FALSE(hypothesisAssessmentFromJson(nlohmann::json{{"verdict", "v"}}).ok());

    const InvestigationSummary summary{4, 1, 1, u"<hostname>"_s, u"<serial>"_s, u"14.5.0"_s};
    EXPECT_EQ(investigationSummaryFromJson(toJson(summary)).toOptional(), summary);
}

// Takes the stream by value so that the coroutine owns it across each suspension. An empty result
// from next() marks the end; while a producer keeps the stream open this does not return.
QCoro::Task<QList<InvestigationEvent>> readAll(EventStream stream)
{
    QList<InvestigationEvent> events;
    for (;;) {
        auto next = co_await stream.next();
        if (!next) {
            co_return events;
        }
        events.append(*next);
    }
}

TEST(EventEmitter, StampsEventsAndDropsThoseAfterTheStreamEnds)
{
    // The emitter stamps events from this same clock, which allows an exact comparison of
    // timestamps below.
    FakeClock clock;
    auto [stream, continuation] = EventStream::make();
    auto emitter = std::make_shared<EventEmitter>(continuation, &clock);
    emitter->emit(u"AudioObserver"_s, u"volume_change"_s, EventSeverity::info, u"Volume 40%"_s,
                  {{u"volume_pct"_s, MetadataValue(40)}});
    // A ready-made event passes through unchanged and keeps its own id and timestamp.
    emitter->emit(sampleEvent());
    // Events emitted before this point stay readable after the end; the later one has to vanish
    // without an error.
    continuation.finish();
    emitter->emit(u"AudioObserver"_s, u"late"_s, EventSeverity::info, u"dropped"_s);

    const auto events = drive(clock, readAll(std::move(stream)));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].observer, u"AudioObserver"_s);
    EXPECT_EQ(events[0].timestamp, clock.wallNow());
    EXPECT_FALSE(events[0].id.isNull());
    EXPECT_EQ(events[1], sampleEvent());
}

} // namespace
} // namespace olvane
