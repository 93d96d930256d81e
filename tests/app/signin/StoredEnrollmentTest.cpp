// The enrolment items as last read: which id each caller gets from what the secret store holds,
// and that a failed read counts as nothing stored.
#include "app/signin/StoredEnrollment.h"

#include "tests/app/signin/EnrollmentTesting.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const QString kDevice = u"7c1e9a2b-3d4f-4a5b-8c6d-9e0f1a2b3c4d"_s;

// The plain device ID is known whatever the status. The approved ID needs the exact status
// "approved". The waiting ID is for a device that is pending, or approved with its credential
// neither here nor with the agent.
TEST(StoredEnrollmentTest, EachCallerGetsTheIdItsRuleAllows)
{
    struct Case
    {
        const char* name;
        // With `nullopt` no status item is stored at all, which is different from storing an empty
        // one.
        std::optional<QByteArray> status;
        bool token;
        // Not part of the stored items: the caller passes it to `waitingDeviceID()` when asking.
        bool agentHolds;
        std::optional<QString> approved;
        std::optional<QString> waiting;
    };
    const std::optional<QString> id = kDevice;
    // An approved device without a credential is the one row with both IDs, as it has been let in
    // but still has something to collect. "Approved" with a capital matches no status and gives
    // neither.
    const Case cases[] = {
        {"pending", "pending_approval", false, false, std::nullopt, id},
        {"approved, no credential yet", "approved", false, false, id, id},
        {"approved, credential held here", "approved", true, false, id, std::nullopt},
        {"approved, credential with the agent", "approved", false, true, id, std::nullopt},
        {"declined", "rejected", false, false, std::nullopt, std::nullopt},
        {"not requested", "not_requested", false, false, std::nullopt, std::nullopt},
        {"another text", "Approved", false, false, std::nullopt, std::nullopt},
        {"no status", std::nullopt, false, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row keeps the items of one row out of the next.
        test::EnrollmentHarness h;
        h.store(u"device_id"_s, kDevice.toUtf8());
        if (c.status) {
            h.store(u"enrollment_status"_s, *c.status);
        }
        if (c.token) {
            h.store(u"olvane_device_token"_s, "olvdev_secret");
        }
        StoredEnrollment stored([service = h.service()] { return service; });
        EXPECT_EQ(stored.deviceID(), std::nullopt) << "nothing is known before the first read";
        ASSERT_TRUE(test::finish(stored.reread()));
        EXPECT_EQ(stored.deviceID(), id);
        EXPECT_EQ(stored.approvedDeviceID(), c.approved);
        EXPECT_EQ(stored.waitingDeviceID(c.agentHolds), c.waiting);
    }
}

// One object is read again and again here, and the spy's count runs on through the test: 0, then
// 1, still 1, then 2.
TEST(StoredEnrollmentTest, ReadsFollowTheStoreAndAFailedReadIsNothingStored)
{
    test::EnrollmentHarness h;
    StoredEnrollment stored([service = h.service()] { return service; });
    QSignalSpy changed(&stored, &StoredEnrollment::changed);
    ASSERT_TRUE(test::finish(stored.reread()));
    // Reading an empty store gives the same result as the starting state, so nothing is announced.
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(stored.waitingDeviceID(false), std::nullopt);

    h.store(u"device_id"_s, kDevice.toUtf8());
    h.store(u"enrollment_status"_s, "pending_approval");
    ASSERT_TRUE(test::finish(stored.reread()));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(stored.waitingDeviceID(false), kDevice);
    ASSERT_TRUE(test::finish(stored.reread()));
    EXPECT_EQ(changed.size(), 1) << "the same reading again is no change";

    // The items are still in the store, but the read now fails. The earlier reading is dropped
    // rather than kept, and that counts as a change.
    h.secrets->readFailure = Error{SecretError::kReadFailed.toString(), u"locked"_s};
    ASSERT_TRUE(test::finish(stored.reread()));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(stored.deviceID(), std::nullopt);
    EXPECT_EQ(stored.reading(), StoredEnrollment::Reading{});

    // Without deployment settings there is no service and nothing stored.
    StoredEnrollment unconfigured([] { return std::shared_ptr<OlvaneAuthService>(); });
    // Reading has to finish normally even when the function hands back a null service.
    ASSERT_TRUE(test::finish(unconfigured.reread()));
    EXPECT_EQ(unconfigured.deviceID(), std::nullopt);
}

} // namespace
} // namespace olvane
