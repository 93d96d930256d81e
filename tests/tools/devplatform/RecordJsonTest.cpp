// The development platform's replies, read back with the app's own decoders: every key the
// platform writes is one the client reads, in the form it reads.
#include "tools/devplatform/RecordJson.h"

#include "tools/devplatform/DemoCompany.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using devplatform::toJson;

// Every part of the moment is different, so a reader that swapped the month and the day, say,
// would write another document. The milliseconds are not zero, so dropping them while reading
// would show too.
const QDateTime kAt(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);

/// Written, read with the client's decoding, and written again: the same document.
template <typename T>
void expectReadsBack(const T& record, const char* name)
{
    SCOPED_TRACE(name);
    const nlohmann::json written = toJson(record);
    const Result<T> read = decodePlatformReply<T>(QByteArray::fromStdString(written.dump()));
    // A failure ends only this call, so the records after it are still checked.
    ASSERT_TRUE(read) << read.error().message.toStdString() << "\n" << written.dump();
    // The documents are compared, not the records, so the record types need no equality of their
    // own. A value written under a key the client does not read comes back as its default: a name
    // of "Sam" would return empty, and the second document would differ from the first.
    EXPECT_EQ(toJson(read.value()), written);
}

// Fills the records first and then passes each through expectReadsBack, with bare ones in between.
// The fields hold telling values rather than defaults, because a default that got lost would look
// the same after reading.
TEST(RecordJsonTest, EveryRecordReadsBackAsWrittenWithAndWithoutItsOptionalFields)
{
    // The values are given by position and have to follow the order of the struct's fields. The
    // three times are 0, 30 and 60 seconds from kAt, so two exchanged keys cannot go unnoticed.
    PlatformLiveChatCall call{u"call-1"_s,
                              PlatformLiveChatCall::Status::dialling,
                              u"+44 20 7946 0000"_s,
                              u"Sam"_s,
                              kAt,
                              kAt.addSecs(60),
                              kAt.addSecs(30),
                              u"+44 20 7946 0001"_s};
    // Carries the call above, and is itself placed in the conversation and the history below, so
    // the nested forms are read back as well as the single ones.
    PlatformLiveChat chat{u"lc-1"_s, PlatformLiveChat::Status::open, u"Sam"_s, u"ses-1"_s, call};
    PlatformLiveChatMessage live{
        u"lm-1"_s,    3, PlatformLiveChatMessage::Author::engineer, u"Sam"_s, u"Hello"_s, kAt, true,
        u"client-1"_s};
    PlatformConversation conversation;
    conversation.sessionId = u"ses-1"_s;
    conversation.title = u"My Wi-Fi is slow"_s;
    conversation.archivedAt = kAt;
    conversation.createdAt = kAt;
    conversation.updatedAt = kAt.addSecs(5);
    conversation.liveChat = chat;
    conversation.closedAt = kAt.addSecs(9);
    conversation.supportsClosing = true;
    PlatformChatHistory history;
    history.sessionId = u"ses-1"_s;
    // One message has a time and the other has none, so both forms pass through the same list.
    history.messages = {{u"user"_s, u"my Wi-Fi is slow"_s, kAt, std::nullopt},
                        {u"assistant"_s, u"Thanks"_s, std::nullopt, std::nullopt}};
    history.available = true;
    history.liveChat = chat;
    // Filled as fully as possible rather than as a likely item: it is read, dismissed and declined
    // at once, and linked to a purchase and an offboarding together. Only the reading and writing
    // are tested, not whether the state makes sense.
    PlatformNotification item;
    item.id = u"nt-1"_s;
    item.recipientEmail = u"alex@harbourlane.test"_s;
    item.requesterEmail = u"priya@harbourlane.test"_s;
    item.requesterName = u"Priya"_s;
    item.category = u"approval"_s;
    item.subject = u"A seat"_s;
    item.body = u"Please"_s;
    item.requiresApproval = true;
    item.approvalAction = u"purchase"_s;
    item.approvalStatus = u"declined"_s;
    item.readAt = kAt;
    item.dismissedAt = kAt;
    item.decidedByEmail = u"alex@harbourlane.test"_s;
    item.decidedByName = u"Alex"_s;
    item.decidedAt = kAt;
    item.purchaseApprovalId = u"pa-1"_s;
    item.offboardRequestId = u"off-1"_s;
    item.decidedOnItsRequest = false;
    item.declineReason = u"Not now"_s;
    item.createdAt = kAt;
    item.linkKind = u"registered_device"_s;
    item.linkId = u"rd-1"_s;
    item.link = u"https://example.test/x"_s;
    item.liveChatId = u"lc-1"_s;
    PlatformMyResult result{u"firewall_enabled"_s,
                            u"Firewall"_s,
                            u"fail"_s,
                            u"Off"_s,
                            true,
                            QDateTime(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC)};
    // Has one of its two optional texts and lacks the other; the version further down lacks both.
    PurchaseDecided decided{u"approved"_s, u"emp-1"_s, std::nullopt, true};

    expectReadsBack(call, "call");
    expectReadsBack(chat, "live chat");
    // Only the id and the status are set. Absent fields must be written in a form the client also
    // reads as absent.
    expectReadsBack(PlatformLiveChat{u"lc-2"_s, PlatformLiveChat::Status::closed, {}, {}, {}},
                    "bare live chat");
    expectReadsBack(live, "live message");
    expectReadsBack(conversation, "conversation");
    expectReadsBack(history, "history");
    // A history with nothing set must be accepted too, not only one with messages.
    expectReadsBack(PlatformChatHistory{}, "empty history");
    expectReadsBack(item, "notification");
    expectReadsBack(InboxCounts{4, 1}, "counts");
    expectReadsBack(decided, "purchase decided");
    expectReadsBack(PurchaseDecided{u"declined"_s, {}, {}, false}, "purchase without decider");
    expectReadsBack(result, "verdict");
    expectReadsBack(PlatformMyDevice{u"as-1"_s, {result}}, "my device");
    expectReadsBack(PlatformChatRatingState{PlatformChatRating{5, u"Great"_s, false}}, "rating");
    // The state without a rating is a reply of its own and has to be decoded without an error.
    expectReadsBack(PlatformChatRatingState{}, "no rating");
    expectReadsBack(
        SupportInvokeResponse{u"ses-1"_s, u"Thanks"_s, std::nullopt,
                              DiagnosticsRequest{QStringList{u"network"_s}, u"wifi"_s, u"slow"_s}},
        "support reply");
    expectReadsBack(BundleState{u"bn-1"_s, u"ready"_s}, "bundle");
    expectReadsBack(Answer{u"https://example.test/a.png"_s}, "thumbnail");
    expectReadsBack(Answer{}, "no thumbnail");
    expectReadsBack(Company{u"Harbour Lane Studio"_s, std::nullopt}, "company without tier");
}

// Runs the same round trip over the data the demo company starts with, so a seeded value the
// client cannot decode is found here. The trace name is the record's own email or id, which tells
// which entry failed.
TEST(RecordJsonTest, TheSeededCompanyReadsBackWithTheAppsDecoders)
{
    // The seed is given a fixed moment, so the test does not depend on the day it runs.
    const devplatform::DemoCompany demo = devplatform::DemoCompany::seeded(kAt);
    expectReadsBack(demo.company, "company");
    for (const PlatformEmployee& person : demo.employees) {
        // The temporary string lives until the call has returned, so the pointer into it stays
        // valid for the trace.
        expectReadsBack(person, person.email.toStdString().c_str());
    }
    for (const PlatformAsset& asset : demo.assets) {
        expectReadsBack(asset, asset.id.toStdString().c_str());
    }
    for (const PlatformRegisteredDevice& device : demo.registrations) {
        expectReadsBack(device, device.id.toStdString().c_str());
    }
    for (const PlatformNotification& item : demo.notifications) {
        expectReadsBack(item, item.id.toStdString().c_str());
    }
    for (const auto& [asset, results] : demo.results) {
        // The results are kept by asset, so each group is put into the device record it is sent in
        // before it is checked.
        expectReadsBack(PlatformMyDevice{asset, results}, asset.toStdString().c_str());
    }
    // The seed has what the screens show: an administrator, a purchase and a computer to
    // decide, registrations waiting from every kind of system (and none), and unread items.
    EXPECT_EQ(std::count_if(demo.employees.begin(), demo.employees.end(),
                            [](const auto& e) { return e.role == u"company-admin"_s; }),
              1);
    EXPECT_EQ(std::count_if(demo.notifications.begin(), demo.notifications.end(),
                            [](const auto& n) { return n.needsMyDecision(u"company-admin"_s); }),
              2);
    // A set, because what counts is which systems occur and not how many registrations each has.
    QSet<QString> platforms;
    for (const PlatformRegisteredDevice& device : demo.registrations) {
        // A registration without a platform gets a name of its own, so its absence from the seed
        // would be noticed as well.
        platforms.insert(device.platform.value_or(u"(none)"_s));
    }
    // Equality works both ways: a system missing from the seed fails, and so does one that is not
    // in this list.
    EXPECT_EQ(platforms, QSet<QString>({u"macos"_s, u"ipados"_s, u"ios"_s, u"windows"_s, u"linux"_s,
                                        u"(none)"_s}));
}

} // namespace
} // namespace olvane
