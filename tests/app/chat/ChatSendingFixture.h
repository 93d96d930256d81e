// ChatSendingFixture: the chat store over the test assistant, the app's finding catalogue, the
// fake engine and the fake platform, with helpers to run its operations to their end.
#pragma once

#include "ChatStoreTesting.h"
#include "ChatTestAssistant.h"
#include "app/chat/AttachmentBlock.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Fixtures.h"

#include <QRegularExpression>

namespace olvane::test {

/// The request that the chat tests follow down its whole road.
inline const QString kWifiSlow = QStringLiteral("my Wi-Fi is slow");

class ChatSendingFixture : public ChatStoreFixture
{
protected:
    ChatSendingFixture()
    {
        assistant = std::make_shared<ChatTestAssistant>(&clock);
        catalogue = std::make_shared<const FindingCatalogue>(
            FindingCatalogue::loadFromResources({sourcePath(QStringLiteral("resources"))}));
        defaults = Defaults::inMemory();
        store = std::make_unique<ChatStore>(
            &engine, assistant, catalogue,
            ChatStore::Setup{offline.get(), &clock, connectivity, defaults});
        engine.findings[ModuleID::network] = {finding(QStringLiteral("NET_DNS_FAIL"))};
        platform.on(QStringLiteral("GET"), QStringLiteral("/support/chats"),
                    FakeReply::json(200, nlohmann::json::array()));
        platform.on(QStringLiteral("PATCH"), QStringLiteral("/support/chats/s-new"),
                    FakeReply::json(200, conversationJson("s-new")));
    }

    ~ChatSendingFixture() override
    {
        // Background work (titles, refreshes, rating look-ups) ends before the platform and the
        // store go: a request still on its way when the process ends meets Qt's network thread
        // torn down. Requests are awaited until the platform has seen no new one for a while.
        settleEvents();
        qsizetype seen = -1;
        for (int round = 0; round < 20 && platform.requests().size() != seen; ++round) {
            seen = platform.requests().size();
            runEventsUntil([] { return false; }, std::chrono::milliseconds(150));
        }
        settleEvents();
    }

    Finding finding(const QString& code) const
    {
        return catalogue->finding(FindingDraft(code), ModuleID::network);
    }

    DiagnosticsResult result(QList<Finding> findings, QList<ModuleID> modules = {ModuleID::network})
    {
        DiagnosticsResult made;
        made.findings = std::move(findings);
        made.modules = std::move(modules);
        made.finishedAt = clock.wallNow();
        return made;
    }

    /// Runs an operation that waits on the platform or the event loop only.
    template <typename T>
    T finish(QCoro::Task<T> task)
    {
        Running<T> running = start(std::move(task));
        EXPECT_TRUE(runEventsUntil([&] { return running.done(); })) << "never finished";
        settleEvents();
        return running.done() ? **running.result : T{};
    }

    void finish(QCoro::Task<> task)
    {
        auto running = start(std::move(task));
        EXPECT_TRUE(runEventsUntil([&] { return running.done(); })) << "never finished";
        settleEvents();
    }

    /// The support service answers every message with `reply` for session "s-new".
    void supportAnswers(const QString& reply = QStringLiteral("Try restarting the router."),
                        nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::json body = {{"session_id", "s-new"}, {"reply", reply.toStdString()}};
        body.update(extra);
        platform.on(QStringLiteral("POST"), QStringLiteral("/support/invoke"),
                    FakeReply::json(200, body));
    }

    QList<RecordedRequest> invokes() const
    {
        return platform.requests(QStringLiteral("POST"), QStringLiteral("/support/invoke"));
    }

    /// The payload of the findings block in a sent text, or nothing.
    static std::optional<QString> block(const QString& sent)
    {
        return splitDiagnosticsBlock(sent).payload;
    }

    static QStringList codes(const std::optional<QString>& payload)
    {
        QStringList found;
        if (!payload) {
            return found;
        }
        static const QRegularExpression code(QStringLiteral("\"code\":\"([A-Z_]+)\""));
        for (auto match = code.globalMatch(*payload); match.hasNext();) {
            found.append(match.next().captured(1));
        }
        return found;
    }

    std::shared_ptr<ChatTestAssistant> assistant;
    std::shared_ptr<const FindingCatalogue> catalogue;
    std::shared_ptr<Defaults> defaults;
};

} // namespace olvane::test
