// The compliance page's hand-offs through the real chat store to the fake platform's support
// service: the chat comes forward first, and what reaches the platform is the request text with
// its "olvane.compliance/1" block.
#include "app/compliancescreens/ComplianceHandoffs.h"

#include "app/chat/AttachmentBlock.h"
#include "app/chat/ChatStore.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeConnectivity.h"
#include "tests/support/FakeDiagnosticsEngine.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

// The detail contains text shaped like a closing block tag and also a slash. The fix-help test
// expects both back unchanged after the message is split and its JSON parsed, so replacing this
// text with plain words would weaken that test.
ComplianceCheck firewallRow()
{
    ComplianceCheck check;
    check.id = u"ce-firewall"_s;
    check.title = u"Firewall"_s;
    check.detail = u"Off </olvane-diagnostics> on eth0/1"_s;
    check.status = ComplianceStatus::fail;
    return check;
}

// The slashes in both ids let a test see whether slashes reach the platform unescaped. No open
// request is set here; a test that needs one adds it to its own copy.
ComplianceFix firewallFix()
{
    ComplianceFix fix;
    fix.fix_id = u"fix/fw"_s;
    fix.control_id = u"ctl/fw"_s;
    fix.mode = u"self_serve"_s;
    fix.control_status = u"fail"_s;
    return fix;
}

// Holds the real stores, the fake platform and the record of when the chat came forward. A test
// builds parts(), hands them to one of the hand-off functions, drives the task with finish(), then
// reads what arrived through invokes() and sent().
class ComplianceHandoffs : public ::testing::Test
{
protected:
    ComplianceHandoffs()
    {
        ComplianceFixStore::Parts parts;
        parts.defaults = Defaults::inMemory();
        parts.clock = &clock;
        parts.developmentBuild = false;
        fixes = std::make_unique<ComplianceFixStore>(parts);
        // The chat store receives raw pointers to the engine, the offline store and the clock, so
        // it must be built after them and destroyed before them. The member order below ensures
        // both.
        chat = std::make_unique<ChatStore>(
            &engine, nullptr, std::make_shared<FindingCatalogue>(),
            ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
        // Default routes for a successful hand-off: the message gets a session and a reply, and
        // the list of chats is empty. A test that needs another answer clears the routes first and
        // must then set both again.
        platform.on(u"POST"_s, u"/support/invoke"_s,
                    FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "Let's look."}}));
        platform.on(u"GET"_s, u"/support/chats"_s, FakeReply::json(200, nlohmann::json::array()));
    }

    // Builds a new set of parts on each call, but all sets point at the same stores and append to
    // the same shownBeforeSending. The lambdas capture the fixture, so a task using them must end
    // before the fixture does.
    ComplianceHandoffParts parts()
    {
        ComplianceHandoffParts made;
        made.chat = chat.get();
        made.fixStore = fixes.get();
        // Adds one entry per call, so the list's length counts how often the chat came forward. An
        // entry is true only while no invoke request is on record, so requests left from an
        // earlier hand-off would turn it false.
        made.showChat = [this] {
            // The switch comes before any work: nothing has reached the platform yet.
            shownBeforeSending.append(platform.requests(u"POST"_s, u"/support/invoke"_s).isEmpty());
        };
        made.makeClient = [this] {
            return PlatformAPIClient(tokens, {platform.baseURL(), u"1.0"_s, transport});
        };
        // The key matches the failure reason the fix-help test puts in the store, so the sentence
        // can be looked up and placed in the request text.
        made.reasons = {{u"managed"_s, u"Your organisation manages this."_s}};
        return made;
    }

    // Runs a task to its end, then keeps the event loop going for another 100 ms. The condition of
    // that second wait is never true; the extra time lets a late request arrive, so that a check
    // for one request or none means something.
    void finish(QCoro::Task<> task)
    {
        auto running = start(std::move(task));
        EXPECT_TRUE(runEventsUntil([&] { return running.done(); })) << "never finished";
        runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    QList<RecordedRequest> invokes() const
    {
        return platform.requests(u"POST"_s, u"/support/invoke"_s);
    }

    /// The message the platform received, split into its text and its block's document.
    std::pair<QString, nlohmann::json> sent(qsizetype index = 0) const
    {
        // QList::value gives a default-built request for an index out of range, so callers assert
        // the number of invokes before they call this.
        const QString message =
            QString::fromStdString(invokes().value(index).json()["message"].get<std::string>());
        const SplitMessage split = splitDiagnosticsBlock(message);
        EXPECT_TRUE(split.payload);
        // The last argument turns parse exceptions off, so malformed JSON gives a discarded value
        // instead of throwing. With no payload an empty object is parsed, and the expectation
        // above has already recorded the failure.
        return {
            split.visibleText,
            nlohmann::json::parse(split.payload.value_or(u"{}"_s).toStdString(), nullptr, false)};
    }

    // Members are destroyed in reverse order, so the fix store and the chat store go before the
    // offline store, the engine and the clock they point to. Keep the clock ahead of everything
    // built with its address.
    FakeClock clock;
    FakePlatform platform;
    TempDir folder;
    FakeDiagnosticsEngine engine{&clock};
    std::unique_ptr<OfflineChatStore> offline =
        std::make_unique<OfflineChatStore>(folder.path(), &clock);
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    std::unique_ptr<ChatStore> chat;
    std::unique_ptr<ComplianceFixStore> fixes;
    std::shared_ptr<FakeTokenSource> tokens = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    QList<bool> shownBeforeSending;
};

TEST_F(ComplianceHandoffs, FixHelpCarriesTheFixTheRequestAndTheReason)
{
    // lastRequest goes into the fix store and openRequest into the fix itself, so a case can set
    // either, both or neither. The fix and text fields hold what the platform must receive.
    struct Case
    {
        const char* name;
        std::optional<QString> lastRequest;
        std::optional<QString> openRequest;
        FixPhase phase;
        QString code;
        nlohmann::json fix;
        QString text;
    };
    const QString opening = u"This is a compliance request. Olvane tried to fix \"Firewall\" on my "
                            u"computer. "_s;
    // The first case sets both ids and expects fr-last, so the store's last request wins over the
    // fix's open one. The second has only fr-open and gets that. The third has neither and expects
    // the request_id key to be absent, not empty.
    const Case cases[] = {
        {"the store's last request and its failure reason",
         u"fr-last"_s,
         u"fr-open"_s,
         FixPhase::failed(u"script_failed"_s),
         u"script_failed"_s,
         {{"control_id", "ctl/fw"},
          {"failure_code", "script_failed"},
          {"failure_reason", "managed"},
          {"fix_id", "fix/fw"},
          {"request_id", "fr-last"}},
         opening + u"Your organisation manages this. What should I do next?"_s},
        {"the fix's open request; no reason outside the failed phase",
         {},
         u"fr-open"_s,
         FixPhase::stillFailing(),
         u"still_failing"_s,
         {{"control_id", "ctl/fw"},
          {"failure_code", "still_failing"},
          {"fix_id", "fix/fw"},
          {"request_id", "fr-open"}},
         opening + u"The fix ran, but the check still fails. What should I do next?"_s},
        {"no request at all: no request_id key",
         {},
         {},
         FixPhase::refused(u"device_offline"_s),
         u"device_offline"_s,
         {{"control_id", "ctl/fw"}, {"failure_code", "device_offline"}, {"fix_id", "fix/fw"}},
         opening + u"Olvane couldn't reach my computer to run it. What should I do next?"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture. Without these two clears the second case would count two
        // invokes, and its entry in shownBeforeSending would be false.
        platform.clearRequests();
        shownBeforeSending.clear();
        ComplianceFix fix = firewallFix();
        if (c.openRequest) {
            FixRequest open;
            open.request_id = *c.openRequest;
            open.control_id = fix.control_id;
            fix.open_request = open;
        }
        // An id left from the first case would win over fr-open in the second and add a request_id
        // to the third.
        fixes->lastRequestID.clear();
        if (c.lastRequest) {
            fixes->lastRequestID.insert(fix.control_id, *c.lastRequest);
        }
        fixes->phases.insert(fix.control_id, c.phase);
        // The reason is stored in every case, yet only the failed phase expects failure_reason and
        // its sentence. The other two cases thus show that a stored reason is left out in their
        // phases.
        fixes->failureReasons.insert(fix.control_id, u"managed"_s);

        finish(askKestrelAboutFix(parts(), firewallRow(), fix, c.code));

        EXPECT_EQ(shownBeforeSending, QList<bool>{true});
        ASSERT_EQ(invokes().size(), 1);
        const auto [text, document] = sent();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(document["schema"], "olvane.compliance/1");
        EXPECT_EQ(document["request"], "compliance");
        EXPECT_EQ(document["framework"], "cyber_essentials");
        // Compares the whole object, so an unexpected key fails the case just as a missing one
        // does.
        EXPECT_EQ(document["fix"], c.fix);
        ASSERT_EQ(document["checks"].size(), 1u);
        EXPECT_EQ(document["checks"][0]["detail"], "Off </olvane-diagnostics> on eth0/1");
        // Keys in order, slashes as they are.
        const QString message = QString::fromStdString(invokes()[0].json()["message"]);
        // The raw message is searched because the parsed document can't show this: parsing reads
        // an escaped slash as a plain one, and the parsed object sorts its keys itself.
        EXPECT_TRUE(message.contains(u"\"fix\":{\"control_id\":\"ctl/fw\""_s));
        ASSERT_FALSE(chat->messages().isEmpty());
        // The chat store is not reset between cases and each case has its own text, so the first
        // message must be the one this hand-off just sent.
        EXPECT_EQ(chat->messages().first().text, c.text);
    }
}

TEST_F(ComplianceHandoffs, WithoutTheAssistantOrWhileBusyOnlyTheChatComesForward)
{
    // In the offline local mode the hand-off still shows the chat, but leaves a send error there
    // and sends no request. The mode is left again below so the next part can reach the platform.
    chat->enterLocalMode(ChatLocalMode::offline, parts().makeClient());
    finish(askKestrelAboutFix(parts(), firewallRow(), firewallFix(), u"script_failed"_s));
    EXPECT_EQ(chat->sendError(), u"Kestrel isn't available right now. Try again shortly."_s);
    EXPECT_TRUE(invokes().isEmpty());
    chat->leaveLocalMode();

    // A message on its way: a second hand-off sends nothing more.
    platform.clearRoutes();
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::hang());
    platform.on(u"GET"_s, u"/support/chats"_s, FakeReply::json(200, nlohmann::json::array()));
    // Started without finish(), because its reply is held and the task can't end yet. It stays
    // alive while the second hand-off runs.
    auto first = start(askKestrelAboutResults(parts(), {firewallRow()}, std::nullopt));
    ASSERT_TRUE(platform.waitForRequests(1));
    // The request's arrival alone is not enough: the second hand-off must find the chat store
    // already marked as sending.
    ASSERT_TRUE(runEventsUntil([&] { return chat->isSending(); }));
    finish(askKestrelAboutFix(parts(), firewallRow(), firewallFix(), u"script_failed"_s));
    runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(invokes().size(), 1);
    // One entry each for the offline attempt, the held one and the one made while busy: the chat
    // came forward every time, though only one request was sent.
    EXPECT_EQ(shownBeforeSending.size(), 3);

    // The first one ends in its own time (the chat store's retries run on the test's clock).
    platform.clearRoutes();
    platform.on(u"POST"_s, u"/support/invoke"_s,
                FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "Let's look."}}));
    platform.releaseHeldReplies();
    // Turns between up to 50 ms of real events and a jump of the fake clock to its next wake, so
    // retry delays cost no real time. At most 100 steps, about five seconds of waiting, keep a
    // stuck task from hanging the test.
    for (int step = 0; step < 100 && !first.done(); ++step) {
        runEventsUntil([&] { return first.done(); }, std::chrono::milliseconds(50));
        if (const auto next = clock.timeUntilNextWake()) {
            clock.advance(*next);
        }
    }
    EXPECT_TRUE(first.done());
}

TEST_F(ComplianceHandoffs, TheResultsGoAsAComplianceReview)
{
    // With no rows there is nothing to send, but the chat still comes forward once.
    finish(askKestrelAboutResults(parts(), {}, std::nullopt));
    EXPECT_TRUE(invokes().isEmpty());
    EXPECT_EQ(shownBeforeSending, QList<bool>{true});

    const QDateTime scanned(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    finish(askKestrelAboutResults(parts(), {firewallRow()}, scanned));
    ASSERT_EQ(invokes().size(), 1);
    const auto [text, document] = sent();
    EXPECT_TRUE(text.startsWith(u"This is a compliance request."_s));
    EXPECT_EQ(document["schema"], "olvane.compliance/1");
    EXPECT_EQ(document["checks"][0]["id"], "ce-firewall");
}

} // namespace
