// Compliance requests in the chat: the guards, the on-device writer against its time limit, the
// template fallback, what reaches the send path, and a request overtaken while it was written.
#include "ChatStoreTesting.h"
#include "app/chat/AttachmentBlock.h"
#include "app/chat/CompliancePayload.h"
#include "base/json/JsonReader.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Writes the compliance request after `takes` of virtual time; every other answer fails.
class WriterAssistant final : public LocalAssistant
{
public:
    explicit WriterAssistant(Clock* clock)
        : m_clock(clock)
    {}

    // Absent: the writer has no answer and the store uses the template.
    std::optional<QString> text;
    Duration takes{};
    // Every brief received, in order. An empty list proves that the writer was never asked.
    QStringList briefs;
    /// Runs while the writer waits, as the person would act meanwhile.
    std::function<void()> meanwhile;

    // Reports a working model, so the store has no reason to pass over the writer and each test
    // reaches the step it is about.
    QCoro::Task<AssistantAvailability> availability() override
    {
        co_return AssistantAvailability::available();
    }
    QCoro::Task<AssistantResult<RoutingDecision>> route(QString, ModuleIDSet,
                                                        CancellationToken) override
    {
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
    QCoro::Task<AssistantResult<AssistantTurn>>
    respond(QString, DiagnosticsRunning*, CheckRunner::ProgressCallback, CancellationToken) override
    {
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
    // The brief is noted first, then the hook runs, then the time passes. The outcome of the sleep
    // is ignored and the text is returned even after a cancellation, so it is up to the store to
    // refuse an answer that comes too late.
    QCoro::Task<std::optional<QString>> complianceRequest(QString brief,
                                                          CancellationToken cancel) override
    {
        briefs << brief;
        if (meanwhile) {
            meanwhile();
        }
        co_await m_clock->sleep(takes, cancel, ClockKind::continuous);
        co_return text;
    }

private:
    // Not owned; the clock has to outlive the writer.
    Clock* m_clock;
};

using test::recordSend;
using test::SendRecorder;

// The row that request() sends unless told otherwise. Expected template and brief are built from
// the same row, and its id is read back from the payload.
ComplianceCheck failing()
{
    ComplianceCheck check;
    check.id = u"fw"_s;
    check.status = ComplianceStatus::fail;
    check.title = u"Firewall"_s;
    check.detail = u"Off"_s;
    return check;
}

// Replaces the store with one that asks the writer above and records outgoing messages instead of
// sending them, so a test can compare what was written, shown and sent.
class ComplianceChatTest : public test::ChatStoreFixture
{
protected:
    ComplianceChatTest()
    {
        writer = std::make_shared<WriterAssistant>(&clock);
        store = std::make_unique<ChatStore>(
            &engine, writer, std::make_shared<FindingCatalogue>(),
            ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
        // The recorder is captured as a shared pointer, not through the fixture, so the callback
        // keeps it alive by itself. It is created with the member, before this constructor body
        // runs.
        store->sendOutgoing = [recorder = recorder](ChatStore::OutgoingMessage message,
                                                    PlatformAPIClient) {
            return recordSend(recorder, std::move(message));
        };
    }
    // Drives the request to its end, so the writer's time and the store's limit both pass on the
    // fake clock.
    void request(QList<ComplianceCheck> rows = {failing()})
    {
        test::drive(clock, store->sendComplianceRequest(std::move(rows), scanned, client()));
    }

    // Fixed and in UTC, so the payload's generatedAt can be compared as exact text.
    const QDateTime scanned{QDate(2025, 3, 1), QTime(8, 0), Qt::UTC};
    std::shared_ptr<WriterAssistant> writer;
    std::shared_ptr<SendRecorder> recorder = std::make_shared<SendRecorder>();
};

TEST_F(ComplianceChatTest, SendsTheWrittenOrTemplateTextWithThePayloadInANewChat)
{
    const QString templateText = ComplianceRequest::text({failing()}, {});
    struct Case
    {
        const char* name;
        std::optional<QString> written;
        Duration takes;
        QString shown;
        QString logged;
    };
    // The time limit lies between the 5 s that are accepted and the 7 s that are not. The last two
    // rows answer at once, so there the template is chosen for the content, not the time.
    const Case cases[] = {
        {"written in time, quotes removed", u"\u201CCan you help with my firewall?\u201D"_s,
         std::chrono::seconds(5), u"Can you help with my firewall?"_s, u"on-device"_s},
        {"too late", u"Late text"_s, std::chrono::seconds(7), templateText, u"from the template"_s},
        {"no writer answer", std::nullopt, {}, templateText, u"from the template"_s},
        {"markup refused", u"Look <here>"_s, {}, templateText, u"from the template"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // One store and one recorder serve all the cases; without this the count of one below
        // would fail from the second case on.
        recorder->sent.clear();
        // Starting from an existing conversation makes isNewChat() below prove that the request
        // moved to a new one.
        ChatStoreTesting::select(*store, u"old"_s);
        writer->text = c.written;
        writer->takes = c.takes;
        request();
        EXPECT_TRUE(store->isNewChat());
        EXPECT_FALSE(store->isPreparingCompliance());
        ASSERT_EQ(recorder->sent.size(), 1);
        const ChatStore::OutgoingMessage& sent = recorder->sent[0];
        EXPECT_EQ(sent.text, c.shown);
        EXPECT_FALSE(sent.typed);
        EXPECT_EQ(sent.title, u"Compliance review"_s);
        ASSERT_TRUE(sent.sent);
        EXPECT_TRUE(sent.sent->contains(u"schema=\"olvane.compliance/1\""_s));
        // Splitting the sent text again checks both halves: the visible part is exactly what the
        // chat shows, and the hidden part is a document that parses.
        const SplitMessage split = splitDiagnosticsBlock(*sent.sent);
        EXPECT_EQ(split.visibleText, c.shown);
        ASSERT_TRUE(split.payload);
        auto payload = parseJson(split.payload->toUtf8());
        ASSERT_TRUE(payload);
        EXPECT_EQ((*payload)["generatedAt"], "2025-03-01T08:00:00Z");
        EXPECT_EQ((*payload)["checks"][0]["id"], "fw");
        EXPECT_TRUE(log.messages(u"chat"_s).contains(u"compliance request written "_s + c.logged));
    }
    // Even a case that ends with the template asked the writer first, with the scan summary as its
    // brief.
    EXPECT_EQ(writer->briefs.last(), ComplianceRequest::scanSummary({failing()}, {}));
}

TEST_F(ComplianceChatTest, GuardsAndLocalModeStopBeforeAnythingIsWritten)
{
    // No rows: not even the selection changes.
    ChatStoreTesting::select(*store, u"old"_s);
    // Passing an empty list overrides the default row.
    request({});
    EXPECT_EQ(store->selectedSessionId(), u"old"_s);

    store->enterLocalMode(ChatLocalMode::offline, client());
    request();
    // Unlike the request without rows, this one does open a new chat, which is where the error is
    // shown.
    EXPECT_TRUE(store->isNewChat());
    EXPECT_EQ(store->sendError(), u"You're offline, so Kestrel can't look at your compliance "
                                  u"results yet. Try again when you're back online."_s);
    // Left first, so that the second message can only come from the other mode.
    store->leaveLocalMode();
    store->enterLocalMode(ChatLocalMode::agentUnavailable, client());
    request();
    EXPECT_EQ(store->sendError(), u"Kestrel isn't available right now. Try asking about your "
                                  u"compliance results again shortly."_s);
    // Covers all three requests above: neither the writer nor the send path was reached.
    EXPECT_TRUE(writer->briefs.isEmpty());
    EXPECT_TRUE(recorder->sent.isEmpty());
}

TEST_F(ComplianceChatTest, ASecondRequestWhileWritingIsIgnored)
{
    writer->text = u"First"_s;
    // Short enough to be in time, so the first request ends with the written text.
    writer->takes = std::chrono::seconds(2);
    writer->meanwhile = [this] {
        writer->meanwhile = nullptr;
        // The second call ends at once: the first is still being written.
        QCoro::Task<> second = store->sendComplianceRequest({failing()}, scanned, client());
        EXPECT_TRUE(second.isReady());
    };
    request();
    // One brief and one message: the second call neither asked the writer nor queued a send.
    EXPECT_EQ(writer->briefs.size(), 1);
    ASSERT_EQ(recorder->sent.size(), 1);
    EXPECT_EQ(recorder->sent[0].text, u"First"_s);
}

TEST_F(ComplianceChatTest, ARequestOvertakenWhileWrittenIsNotSentAndSaysSo)
{
    writer->text = u"Mine"_s;
    // Three seconds are within the limit, so lateness can't be why nothing is sent; only the
    // changed selection is left.
    writer->takes = std::chrono::seconds(3);
    struct Case
    {
        const char* name;
        std::function<void()> meanwhile;
    };
    // Each hook changes the selection while the writer is busy. The store has to compare the
    // conversation it started in with the one selected when the text arrives, or the request would
    // land in the wrong chat.
    const Case cases[] = {
        {"the person's own message went first",
         [this] { ChatStoreTesting::select(*store, u"created-by-the-send"_s); }},
        {"another conversation was opened",
         [this] { ChatStoreTesting::selectOffline(*store, QUuid::createUuid()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer->meanwhile = c.meanwhile;
        request();
        // The recorder is not cleared between the cases, because neither of them may add a
        // message.
        EXPECT_TRUE(recorder->sent.isEmpty());
        EXPECT_FALSE(store->isPreparingCompliance());
        ASSERT_TRUE(store->sendError());
        EXPECT_TRUE(store->sendError()->startsWith(u"Your compliance request wasn't sent"_s));
    }
}

} // namespace
} // namespace olvane
