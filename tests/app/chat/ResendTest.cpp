// Messages held while offline and sent again through the support service once it answers: once
// each, in the order written, the held copy leaving only once the send took it; and the resend
// that follows a reply.
#include "ChatSendingFixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;

const QString kInvoke = u"/support/invoke"_s;
// Must equal the store's own line word for word. Its place in the transcript tells a held copy,
// which stands above it, from a message sent anew, which stands below.
const QString kSending = u"You're back online. Sending your messages now."_s;

// Each test fills the held queue with writeOffline, brings the platform back with supportEchoes or
// a scripted sequence, then triggers a resend. The outcome is read from three sides that must
// agree: sent() for the posts, texts() for the transcript and heldOnDisk() for the stored copies.
class ResendTest : public test::ChatSendingFixture
{
protected:
    ResendTest()
    {
        // With no findings attached, the posted message equals the typed text, so sent() can be
        // compared with plain strings.
        defaults->setBool(u"diagnostics.attachToChat"_s, false);
        ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s)});
        ChatStoreTesting::select(*store, u"s-1"_s);
    }

    /// The support service answers each message of s-1 with "re: " and its text.
    void supportEchoes()
    {
        // Call this after writeOffline, which sets a dropped answer on the same route.
        platform.onRequest(u"POST"_s, kInvoke, [](const test::RecordedRequest& request) {
            const std::string text = request.json().at("message");
            return FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "re: " + text}});
        });
    }

    /// Writes each text while the platform cannot be reached; returns their held ids by text.
    std::map<QString, QUuid> writeOffline(const QStringList& texts)
    {
        platform.on(u"POST"_s, kInvoke, FakeReply::dropped());
        for (const QString& text : texts) {
            // Each send is finished before the next begins, so the order of the held messages is
            // the order of the list. The result is false because nothing was delivered.
            EXPECT_FALSE(finish(store->send(text, client())));
        }
        // Sorted by text, not by time of writing: one, two, three iterates as one, three, two. Use
        // it to look up ids, not to judge order.
        std::map<QString, QUuid> held;
        for (const ChatMessage& message : store->messages()) {
            if (message.notSent) {
                held[message.text] = message.id;
            }
        }
        // Equal texts would share one key and fail here, so callers pass distinct texts.
        EXPECT_EQ(held.size(), std::size_t(texts.size()));
        EXPECT_EQ(store->localMode(), ChatLocalMode::offline);
        // Drops the failed attempts, so that sent() afterwards lists the resend alone.
        platform.clearRequests();
        return held;
    }

    QStringList sent() const
    {
        // One entry for each post in the order received, repeats included, so a message sent twice
        // shows up twice.
        QStringList texts;
        for (const auto& request : invokes()) {
            texts.append(QString::fromStdString(request.json().at("message")));
        }
        return texts;
    }

    QStringList texts() const
    {
        // Holds the store's own lines too, such as the offline offer, and not just what was typed
        // or answered.
        QStringList shown;
        for (const ChatMessage& message : store->messages()) {
            shown.append(message.text);
        }
        return shown;
    }

    QList<QUuid> heldOnDisk() const
    {
        QList<QUuid> ids;
        for (const HeldChatMessage& held : offline->heldMessages(u"s-1"_s)) {
            ids.append(held.id);
        }
        return ids;
    }
};

// The end state cannot tell when a held copy left, so slots on the store's signals record the
// transcript and the number of posts at each insertion and removal.
TEST_F(ResendTest, HeldMessagesGoOnceEachInOrderAndLeaveOnlyOnceTheSupportServiceTookThem)
{
    const std::map<QString, QUuid> held = writeOffline({u"one"_s, u"two"_s, u"three"_s});
    // One offer follows the first held message; the later two add no further offer.
    EXPECT_EQ(texts(), QStringList({u"one"_s, ChatStore::kOfflineOfferText, u"two"_s, u"three"_s}));
    EXPECT_EQ(heldOnDisk().size(), 3);

    // What the transcript held at each step of the resend.
    struct Seen
    {
        QString text;
        bool heldCopyShown;
        qsizetype invokes;
        bool replyShown;
    };
    QList<Seen> inserted;
    QList<Seen> removed;
    for (const auto& [text, id] : held) {
        // Named copies, because a lambda could not capture structured bindings before C++20.
        const QString shownText = text;
        const QUuid heldId = id;
        QObject::connect(store.get(), &ChatStore::messageInserted, store.get(),
                         [&, shownText, heldId](qsizetype, const QUuid& newId) {
                             // The slot runs for every inserted row. The text test leaves out
                             // replies and the store's own lines, and the id test leaves out the
                             // held copy itself.
                             if (newId != heldId && store->message(newId)->text == shownText) {
                                 inserted.append({shownText, store->message(heldId) != nullptr,
                                                  invokes().size(), false});
                             }
                         });
        QObject::connect(store.get(), &ChatStore::messageRemoved, store.get(),
                         [&, shownText, heldId](const QUuid& gone) {
                             if (gone == heldId) {
                                 // The false fills heldCopyShown, which is not checked for
                                 // removals; the insertions above fill replyShown in the same way.
                                 removed.append({shownText, false, invokes().size(),
                                                 texts().contains(u"re: "_s + shownText)});
                             }
                         });
    }

    supportEchoes();
    // A list read that succeeds is what shows the store that the platform is back. The resend runs
    // to its end within this call, since the checks below read its results at once.
    finish(store->refreshConversations(client()));

    EXPECT_EQ(sent(), QStringList({u"one"_s, u"two"_s, u"three"_s}));
    EXPECT_EQ(texts(), QStringList({ChatStore::kOfflineOfferText, kSending, u"one"_s, u"re: one"_s,
                                    u"two"_s, u"re: two"_s, u"three"_s, u"re: three"_s}));
    // Each shows anew beside its held copy, which goes only once its reply is in.
    ASSERT_EQ(inserted.size(), 3);
    ASSERT_EQ(removed.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(inserted[i].text.toStdString());
        EXPECT_EQ(inserted[i].text, removed[i].text);
        EXPECT_TRUE(inserted[i].heldCopyShown);
        // For "two", i is 1: its new row appears after one post, that of "one", and its held copy
        // goes after two. Each message is thus finished before the next is posted.
        EXPECT_EQ(inserted[i].invokes, i);
        EXPECT_EQ(removed[i].invokes, i + 1);
        EXPECT_TRUE(removed[i].replyShown);
    }
    for (const ChatMessage& message : store->messages()) {
        EXPECT_FALSE(message.notSent);
    }
    EXPECT_TRUE(heldOnDisk().isEmpty());
    EXPECT_FALSE(store->localMode());
    EXPECT_FALSE(store->offlineOfferId());
    EXPECT_FALSE(store->sendError());
}

// The first of three held messages gets through and the second fails, so "three" must not be tried
// at all.
TEST_F(ResendTest, AFailedResendKeepsOneHeldCopyOfEachMessageLeftAndStops)
{
    struct Case
    {
        const char* name;
        FakeReply failure;
        bool offline;
    };
    const Case cases[] = {
        {"the platform refuses", FakeReply::json(500, json::object()), false},
        {"the connection drops again", FakeReply::dropped(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store; rows left from the case before would upset the counts of one
        // row each.
        store->startNewChat();
        ChatStoreTesting::select(*store, u"s-1"_s);
        std::map<QString, QUuid> held = writeOffline({u"one"_s, u"two"_s, u"three"_s});
        platform.onSequence(
            u"POST"_s, kInvoke,
            {FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "re: one"}}), c.failure});

        finish(store->refreshConversations(client()));

        // Qt's transport may try a dropped request once more on a fresh connection.
        QStringList tried = sent();
        tried.removeDuplicates();
        EXPECT_EQ(tried, QStringList({u"one"_s, u"two"_s}));
        // Counted with repeats kept: "one" was answered, so a second post of it would be a real
        // duplicate.
        EXPECT_EQ(sent().count(u"one"_s), 1);
        // One copy each of what is left, still held where it was written, under its own id.
        EXPECT_EQ(texts().count(u"two"_s), 1);
        EXPECT_EQ(texts().count(u"three"_s), 1);
        ASSERT_TRUE(store->message(held[u"two"_s]));
        ASSERT_TRUE(store->message(held[u"three"_s]));
        EXPECT_TRUE(store->message(held[u"two"_s])->notSent);
        EXPECT_TRUE(store->message(held[u"three"_s])->notSent);
        // The held row stands above the sending line. A copy left over from the failed attempt
        // would stand below it.
        EXPECT_LT(texts().indexOf(u"two"_s), texts().indexOf(kSending));
        EXPECT_EQ(heldOnDisk(), QList<QUuid>({held[u"two"_s], held[u"three"_s]}));
        EXPECT_EQ(texts().count(u"re: one"_s), 1);
        // A drop is told through offline mode and a new offer, a refusal through the error text.
        if (c.offline) {
            EXPECT_EQ(store->localMode(), ChatLocalMode::offline);
            EXPECT_TRUE(store->offlineOfferId());
            EXPECT_FALSE(store->sendError());
        } else {
            EXPECT_EQ(store->sendError(), PlatformAPIError::serverError(500).userText());
        }

        // The next return sends what is left, once each.
        platform.clearRequests();
        supportEchoes();
        finish(store->refreshConversations(client()));
        EXPECT_EQ(sent(), QStringList({u"two"_s, u"three"_s}));
        EXPECT_EQ(texts().count(u"two"_s), 1);
        EXPECT_EQ(texts().count(u"three"_s), 1);
        EXPECT_TRUE(heldOnDisk().isEmpty());
        store->leaveLocalMode();
    }
}

// A reply to a new message also shows that the platform is back, so the resend needs no list
// refresh.
TEST_F(ResendTest, AReplyIsFollowedByWhatWaited)
{
    writeOffline({u"one"_s});
    supportEchoes();

    // The result is that of "two", yet the call ends after the held message has gone as well.
    EXPECT_TRUE(finish(store->send(u"two"_s, client())));

    // The new message first, then the held one, each once.
    EXPECT_EQ(sent(), QStringList({u"two"_s, u"one"_s}));
    EXPECT_EQ(texts(), QStringList({ChatStore::kOfflineOfferText, u"two"_s, u"re: two"_s, kSending,
                                    u"one"_s, u"re: one"_s}));
    EXPECT_TRUE(heldOnDisk().isEmpty());
    EXPECT_FALSE(store->isSending());
    EXPECT_FALSE(store->localMode());
}

// Accepting the offer runs the help on this computer; whether the held message goes afterwards
// depends on local mode having ended meanwhile.
TEST_F(ResendTest, AnAcceptedOfferSendsWhatWaitedOnlyWhenThePlatformIsBack)
{
    for (const bool backMeanwhile : {true, false}) {
        SCOPED_TRACE(backMeanwhile ? "back while the help ran" : "still offline");
        store->startNewChat();
        ChatStoreTesting::select(*store, u"s-1"_s);
        std::map<QString, QUuid> held = writeOffline({u"one"_s});
        // Set in both cases, so a send made while still offline would succeed and show up in
        // sent().
        supportEchoes();
        if (backMeanwhile) {
            // What a list refresh that succeeds while the help runs leaves behind.
            store->leaveLocalMode();
        }

        finish(store->answerOfflineOffer(client()));

        EXPECT_EQ(sent(), backMeanwhile ? QStringList{u"one"_s} : QStringList());
        EXPECT_EQ(store->message(held[u"one"_s]) != nullptr, !backMeanwhile);
        EXPECT_EQ(heldOnDisk().size(), backMeanwhile ? 0 : 1);
        store->leaveLocalMode();
    }
}

} // namespace
} // namespace olvane
