// Tests of enrolment against the fake platform: creation from the deployment settings, the
// registration request and the status words, the credential flow and its hand-over to the agent,
// the error sentences, and the secret-store items.
#include "app/signin/OlvaneAuthService.h"

#include "tests/app/signin/EnrollmentTesting.h"

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Status = OlvaneAuthService::EnrollmentStatus;
using test::EnrollmentHarness;
using test::FakeReply;
using test::finish;

using test::kRegisterPath;

// Gives a reply body with the two fields an enrolment reply needs. Later cases leave out the
// status or send a numeric id, and both end in failure code 3.
nlohmann::json enrolled(const char* id, const char* status)
{
    return {{"id", id}, {"status", status}};
}

// Runs an operation to its end and unwraps it, so that a test sees a single AuthResult. finish
// gives an optional, and an empty one means the task did not end. That becomes a failure with code
// -1, which none of the cases expects, so a stuck operation fails its test instead of
// dereferencing an empty optional.
template <typename T>
AuthResult<T> done(QCoro::Task<AuthResult<T>> task)
{
    auto result = finish(std::move(task));
    if (!result) {
        return OlvaneAuthFailure::auth(-1, u"the operation did not end"_s);
    }
    return std::move(*result);
}

TEST(OlvaneAuthServiceTest, CreationReadsTheDeploymentSettings)
{
    EnrollmentHarness h;

    // No settings file means no service. takeLines also empties the log, as the exact lists show:
    // the list compared further down starts again with the init line and holds nothing of this
    // attempt.
    EXPECT_FALSE(OlvaneAuthService::create(h.setup(std::nullopt)));
    EXPECT_EQ(
        h.takeLines(),
        (QStringList{u"🔍 OlvaneAuthService init started"_s, u"❌ Config.plist not found in bundle"_s,
                     u"Bundle path: /Applications/Olvane.app"_s, u"Resource path: nil"_s}));

    // One value that is not text, here the boolean, makes the whole file unusable, although the
    // address beside it is fine. Only the last line is compared, since the reason for giving up is
    // logged last.
    const QString withBoolean = test::writeConfig(
        h.dir, {{u"APIBaseURL"_s, u"https://api.example"_s}}, u"<key>Beta</key><true/>"_s);
    EXPECT_FALSE(OlvaneAuthService::create(h.setup(withBoolean)));
    EXPECT_EQ(h.takeLines().last(), u"❌ Failed to load config.plist as dictionary"_s);

    // A file without APIBaseURL still gives a service. The gap is logged as <not set>, and the
    // failure comes with code 1 when enroll needs the address. The "1 keys" in the log is the
    // Auth0Domain entry.
    const QString noBase = test::writeConfig(h.dir, {{u"Auth0Domain"_s, u"id.example"_s}});
    const auto unset = OlvaneAuthService::create(h.setup(noBase));
    ASSERT_TRUE(unset);
    EXPECT_EQ(h.takeLines(),
              (QStringList{u"🔍 OlvaneAuthService init started"_s, u"✅ Config path: "_s + noBase,
                           u"✅ Config loaded with 1 keys"_s, u"✅ Olvane API URL: <not set>"_s,
                           u"✅ User-based enrollment enabled"_s}));
    const auto failure = done(unset->enroll(u"person"_s, std::nullopt, false, {}));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.failure(),
              OlvaneAuthFailure::auth(1, u"APIBaseURL is not configured in config.plist"_s));
}

// Shows how the address is stored and that an unusable one is refused at enrolment, not at
// creation: each case gets a service, and the refused ones then fail with code 1.
TEST(OlvaneAuthServiceTest, BaseAddressLosesItsSlashesAndGoesOnlyWhereTokensMay)
{
    struct Case
    {
        const char* name;
        QString configured;
        QString stored;
        bool reachesPlatform;
    };
    EnrollmentHarness h;
    h.platform.on(u"POST"_s, kRegisterPath, FakeReply::json(201, enrolled("d-1", "pending")));
    const QString base = h.platform.baseURL();
    // Slashes are cut from both ends, so "//" + base + "///" is stored as the base alone. In the
    // second case the outermost characters are blanks, so the slash before the last blank is kept
    // and the text is stored unchanged. The third is stored without its slash but is still
    // refused, because a token would go over plain http to another host.
    const Case cases[] = {
        {"slashes at both ends", u"//"_s + base + u"///"_s, base, true},
        {"blanks stay, and cannot form an address", u" "_s + base + u"/ "_s,
         u" "_s + base + u"/ "_s, false},
        {"plain http to another computer", u"http://platform.example/"_s,
         u"http://platform.example"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness is shared by the cases, so the request of the first one would otherwise be
        // counted in the next.
        h.platform.clearRequests();
        const auto service = h.service(c.configured);
        ASSERT_TRUE(service);
        EXPECT_EQ(service->olvaneBaseURL, c.stored);
        const auto status = done(service->enroll(u"person"_s, std::nullopt, false, {}));
        EXPECT_EQ(status.ok(), c.reachesPlatform);
        // The count matters as much as the failure: zero shows that the address was refused before
        // the person's token left the app, not after an answer.
        EXPECT_EQ(h.platform.requestCount(), c.reachesPlatform ? 1 : 0);
        if (!status) {
            EXPECT_TRUE(status.failure().isAuth(1));
        }
    }
}

// The server and the secret store use different words for the same status, and this test holds the
// two vocabularies apart. An unknown word is no failure: enrolment succeeds, the device id is
// stored and the status falls back to notRequested with a warning.
TEST(OlvaneAuthServiceTest, EnrolSendsTheComputerAndMapsTheServersWords)
{
    struct Case
    {
        const char* server;
        Status status;
        QString stored;
        bool unrecognised;
    };
    // The server's "declined" becomes Status::rejected and is stored as "rejected". The same word
    // "rejected" coming from the server is unrecognised, as is "pending_approval", because both
    // belong to the store. "disconnected" ends in the same status as an unknown word but gives no
    // warning. "Approved" shows that case counts.
    const Case cases[] = {
        {"approved", Status::approved, u"approved"_s, false},
        {"declined", Status::rejected, u"rejected"_s, false},
        {"pending", Status::pending, u"pending_approval"_s, false},
        {"disconnected", Status::notRequested, u"not_requested"_s, false},
        {"rejected", Status::notRequested, u"not_requested"_s, true},
        {"pending_approval", Status::notRequested, u"not_requested"_s, true},
        {"Approved", Status::notRequested, u"not_requested"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EnrollmentHarness h;
        h.platform.on(u"POST"_s, kRegisterPath, FakeReply::json(200, enrolled("dev-42", c.server)));
        const auto service = h.service();
        // Drops the lines written while the service was created.
        h.takeLines();

        const auto status = done(service->enroll(u"person-token"_s, std::nullopt, true, {}));
        ASSERT_TRUE(status) << status.failure().description().toStdString();
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(h.item(u"device_id"_s), QByteArray("dev-42"));
        EXPECT_EQ(h.item(u"enrollment_status"_s), c.stored.toUtf8());
        // Reads the stored word back into a status, so the written text and the reader must agree
        // on it.
        EXPECT_EQ(finish(service->storedEnrollmentStatus()), c.status);

        QStringList expected;
        if (c.unrecognised) {
            expected << u"⚠️ Unrecognised enrolment status from the server: "_s +
                            QString::fromLatin1(c.server);
        }
        expected << u"✅ Enrolled with olvane-platform — device_id dev-42, status "_s + c.stored;
        const QStringList lines = h.takeLines();
        // Compares just the tail of the log: the last line for a known word, the last two for an
        // unrecognised one, where the warning must come before the success line. Whatever
        // enrolment logs earlier is left open.
        EXPECT_EQ(lines.mid(lines.size() - expected.size()), expected);

        // The person's token goes in Authorization, and no device token may be sent at this stage.
        // The body below is compared byte for byte, so the order of the keys and the escaped slash
        // count as well.
        const test::RecordedRequest sent = h.platform.lastRequest();
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer person-token"));
        EXPECT_EQ(sent.header("X-Olvane-Channel"), QByteArray("mca"));
        EXPECT_EQ(sent.header("X-Olvane-App-Version"), QByteArray("2.4.1"));
        EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
        EXPECT_FALSE(sent.hasHeader("X-Device-Token"));
        // Without an install token, `personal` is not sent whatever it says.
        EXPECT_EQ(sent.body,
                  QByteArray(R"({"hostname":"studio-7","serial":"PF2ABCDE",)"
                             R"("model":"20XWCTO1WW","macos_version":"Debian GNU\/Linux 12"})"));
    }
}

TEST(OlvaneAuthServiceTest, TheComputerIsEnrolledUnderTheSerialTheAgentReads)
{
    // The app reads "PF2ABCDE" here; only an agent that answers with a serial of its own
    // changes it.
    struct Case
    {
        const char* name;
        bool running;
        std::optional<QString> agentSerial;
        const char* sent;
    };
    // The agent's serial wins if the agent runs and gives text that is not empty. In the last case
    // a serial is set but the agent is not running, so the app's own reading is sent.
    const Case cases[] = {
        {"the agent reads the firmware's serial", true, u"R90XY12Z"_s, "R90XY12Z"},
        {"the agent names no serial", true, std::nullopt, "PF2ABCDE"},
        {"an empty serial from the agent", true, u""_s, "PF2ABCDE"},
        {"no agent", false, u"R90XY12Z"_s, "PF2ABCDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnrollmentHarness h;
        h.agent->running = c.running;
        h.agent->serial = c.agentSerial;
        h.platform.on(u"POST"_s, kRegisterPath, FakeReply::json(200, enrolled("dev-1", "pending")));
        ASSERT_TRUE(done(h.service()->enroll(u"p"_s, std::nullopt, false, {})));
        EXPECT_EQ(h.platform.lastRequest().json()["serial"], c.sent);
    }
}

TEST(OlvaneAuthServiceTest, AnInstallTokenTravelsWithPersonalAndBringsTheLinkMessage)
{
    EnrollmentHarness h;
    // Both replies carry a link message, so the second enrolment can show that a message is
    // dropped when the request had no install token, rather than merely being absent.
    h.platform.onSequence(
        u"POST"_s, kRegisterPath,
        {FakeReply::json(201, {{"id", "dev-1"},
                               {"status", "pending"},
                               {"install_link_message", "Acme approves soon."}}),
         FakeReply::json(
             201, {{"id", "dev-1"}, {"status", "pending"}, {"install_link_message", "ignored"}})});
    const auto service = h.service();

    ASSERT_TRUE(done(service->enroll(u"p"_s, u"inst_abc"_s, true, {})));
    const nlohmann::json body = h.platform.lastRequest().json();
    // Six fields are the four that describe the computer (hostname, serial, model, macos_version)
    // plus install_token and personal.
    EXPECT_EQ(body.size(), 6u);
    EXPECT_EQ(body["install_token"], "inst_abc");
    EXPECT_EQ(body["personal"], true);
    EXPECT_EQ(service->lastInstallLinkMessage, u"Acme approves soon."_s);

    // The same service is used again on purpose: the message of the first enrolment must be
    // cleared by this one, not left standing.
    ASSERT_TRUE(done(service->enroll(u"p"_s, std::nullopt, true, {})));
    EXPECT_EQ(service->lastInstallLinkMessage, std::nullopt)
        << "a message only counts after a request with an install token";
}

// A refusal keeps the HTTP status as its code, while a 200 or 201 whose body cannot be used gets
// code 3. Either way, what was stored by an earlier enrolment must survive.
TEST(OlvaneAuthServiceTest, EnrolFailuresAndTheirSentences)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        std::optional<QString> installToken;
        int code;
        QString description;
    };
    // With an install token the body is withheld, since the server may repeat the token in it, as
    // the first reply does. Bytes that are not UTF-8 count as no body. The long body has 1 << 20 =
    // 1048576 bytes: its first kMaxReplyDetail characters are kept, followed by the ellipsis and
    // the full size. A numeric id is not turned into text but fails the parse.
    const Case cases[] = {
        {"refused with an install token hides the body",
         FakeReply::text(403, R"({"detail":"token inst_abc revoked"})"), u"inst_abc"_s, 403,
         u"Enrollment failed (403): [not shown]"_s},
        {"refused without one shows the body", FakeReply::text(403, "nope"), std::nullopt, 403,
         u"Enrollment failed (403): nope"_s},
        {"a body that is not UTF-8", FakeReply::text(500, "\xff\xfe"), std::nullopt, 500,
         u"Enrollment failed (500): [no body]"_s},
        {"a megabyte of body is cut for the console",
         FakeReply::text(502, QByteArray(1 << 20, 'x')), std::nullopt, 502,
         u"Enrollment failed (502): "_s + QString(OlvaneAuthService::kMaxReplyDetail, u'x') +
             u"… (1048576 bytes)"_s},
        {"a numeric id", FakeReply::json(200, {{"id", 7}, {"status", "approved"}}), std::nullopt, 3,
         u"Failed to parse enrollment response"_s},
        {"no status", FakeReply::json(201, {{"id", "d"}}), std::nullopt, 3,
         u"Failed to parse enrollment response"_s},
        {"not JSON", FakeReply::text(200, "<html>"), std::nullopt, 3,
         u"Failed to parse enrollment response"_s},
        {"an array", FakeReply::json(200, nlohmann::json::array({"d", "approved"})), std::nullopt,
         3, u"Failed to parse enrollment response"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnrollmentHarness h;
        // An id from an earlier enrolment is put in place first, so that a write made before the
        // reply was checked would show as a changed item.
        h.store(u"device_id"_s, "old-id");
        h.platform.on(u"POST"_s, kRegisterPath, c.reply);
        const auto service = h.service();
        // A failed enrolment leaves the last message alone, unlike a successful one without an
        // install token, which clears it.
        service->lastInstallLinkMessage = u"kept"_s;
        const auto status = done(service->enroll(u"p"_s, c.installToken, false, {}));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.failure(), OlvaneAuthFailure::auth(c.code, c.description));
        EXPECT_EQ(h.item(u"device_id"_s), QByteArray("old-id")) << "a failure stores nothing";
        EXPECT_FALSE(h.item(u"enrollment_status"_s));
        EXPECT_EQ(service->lastInstallLinkMessage, u"kept"_s);
    }

    // A dropped connection brings no HTTP status, so the failure has the network kind instead of a
    // made-up auth code. Callers can tell "not reached" from "refused" by it.
    EnrollmentHarness h;
    h.platform.on(u"POST"_s, kRegisterPath, FakeReply::dropped());
    const auto failure = done(h.service()->enroll(u"p"_s, std::nullopt, false, {}));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.failure().kind(), OlvaneAuthFailure::Kind::network)
        << "a failed transfer is passed on as it is";
}

TEST(OlvaneAuthServiceTest, ASecretStoreThatCannotWriteKeepsTheOldItems)
{
    EnrollmentHarness h;
    h.store(u"device_id"_s, "old-id");
    h.store(u"enrollment_status"_s, "pending_approval");
    h.platform.on(u"POST"_s, kRegisterPath, FakeReply::json(200, enrolled("new-id", "approved")));
    // The platform approves, so the write is the step that fails. The error named writeFailed
    // comes out as code -26276, and its own text "disk full" does not appear in the sentence.
    h.secrets->writeFailure = Error{u"writeFailed"_s, u"disk full"_s};
    const auto service = h.service();

    const auto status = done(service->enroll(u"p"_s, std::nullopt, false, {}));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.failure(),
              OlvaneAuthFailure::auth(-26276, u"Failed to save to keychain: -26276"_s));
    // Both items keep their old values together. A new id beside an old status would describe a
    // registration that does not exist.
    EXPECT_EQ(h.item(u"device_id"_s), QByteArray("old-id"));
    EXPECT_EQ(h.item(u"enrollment_status"_s), QByteArray("pending_approval"));
    EXPECT_EQ(h.secrets->removals, 0) << "a save never deletes before it writes";
}

// Follows syncEnrollment through its whole chain: register, request the credential for the
// returned id, store it, hand it to the agent, then delete the app's copy.
TEST(OlvaneAuthServiceTest, ApprovedComputerFetchesItsCredentialAndHandsItToTheAgent)
{
    EnrollmentHarness h;
    // The id holds a slash on purpose. It must be sent as %2F, because a bare slash would split it
    // into two path segments and address something else.
    h.platform.on(u"POST"_s, kRegisterPath, FakeReply::json(200, enrolled("dev/9", "approved")));
    h.platform.on(u"POST"_s, u"/registered-devices/dev%2F9/credential"_s,
                  FakeReply::json(
                      201, {{"device_token", "olvdev_SECRETSECRET"}, {"token_prefix", "olvdev_"}}));
    const auto service = h.service();
    h.takeLines();

    const auto status = done(service->syncEnrollment(u"person"_s, std::nullopt, false, {}));
    ASSERT_TRUE(status) << status.failure().description().toStdString();
    EXPECT_EQ(*status, Status::approved);

    const test::RecordedRequest credential = h.platform.lastRequest();
    EXPECT_EQ(credential.path, u"/registered-devices/dev%2F9/credential"_s)
        << "the id stays one path segment";
    EXPECT_EQ(credential.header("Authorization"), QByteArray("Bearer person"));
    // The credential request needs no body: the path names the device and the header the person.
    EXPECT_TRUE(credential.body.isEmpty());

    // The agent receives the id as the platform gave it, with the slash and not the escaped form
    // from the path.
    EXPECT_EQ(h.agent->adopted,
              (QList<std::pair<QString, QString>>{{u"dev/9"_s, u"olvdev_SECRETSECRET"_s}}));
    EXPECT_FALSE(h.item(u"olvane_device_token"_s)) << "the agent owns the credential now";
    const QStringList lines = h.takeLines();
    EXPECT_TRUE(lines.contains(u"✅ Device credential issued and stored — olvdev_…"_s));
    EXPECT_EQ(lines.last(), u"🔐 Device credential handed to the background agent"_s);
    // The token contains SECRET twice after its prefix, so a line that shows more of it than the
    // prefix "olvdev_" is caught here.
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(u"SECRET"_s)) << line.toStdString();
    }
    // With the app's copy gone, the answer comes from the agent, and it turns to false when the
    // agent stops. The defaults are the opposite of what is expected, so a check that does not end
    // fails the test in both places.
    EXPECT_TRUE(finish(service->hasDeviceCredential()).value_or(false));
    h.agent->running = false;
    EXPECT_FALSE(finish(service->hasDeviceCredential()).value_or(true))
        << "after the hand-over only the agent's status tells";
}

// The credential must not be lost when the hand-over fails. The app keeps its copy,
// hasDeviceCredential stays true because of it, and sync still reports approved.
TEST(OlvaneAuthServiceTest, TheCredentialStaysWithTheAppWhileTheAgentCannotTakeIt)
{
    struct Case
    {
        const char* name;
        bool running;
        bool accepts;
        bool hangs;
    };
    // The flags are running, accepts and hangs. The last case has an agent that runs and would
    // accept, so the hanging call alone keeps the credential with the app.
    const Case cases[] = {
        {"agent not running", false, true, false},
        {"agent refuses", true, false, false},
        {"agent never answers", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnrollmentHarness h;
        h.agent->running = c.running;
        h.agent->acceptsCredential = c.accepts;
        h.agent->clock = &h.clock;
        if (c.hangs) {
            h.agent->hanging.insert(u"adopt"_s);
        }
        h.platform.on(u"POST"_s, kRegisterPath,
                      FakeReply::json(200, enrolled("dev-9", "approved")));
        h.platform.on(u"POST"_s, u"/registered-devices/dev-9/credential"_s,
                      FakeReply::json(200, {{"device_token", "olvdev_x"}}));
        const auto service = h.service();

        QList<double> waits;
        // Runs the task on the fake clock and collects the waits it made, so the agent that does
        // not answer costs no real time.
        const auto status = test::runOnClock(
            h.clock, service->syncEnrollment(u"p"_s, std::nullopt, false, {}), &waits);
        // Two layers are checked: the optional tells whether the task ended, the result inside
        // whether it succeeded. That is why the status is read with two stars.
        ASSERT_TRUE(status && status->ok());
        EXPECT_EQ(**status, Status::approved);
        EXPECT_EQ(h.item(u"olvane_device_token"_s), QByteArray("olvdev_x"));
        EXPECT_TRUE(finish(service->hasDeviceCredential()).value_or(false));
        // Sync gives up on a silent agent after a single wait of 30, with no retry. An agent that
        // is absent or refuses causes no wait.
        EXPECT_EQ(waits, c.hangs ? QList<double>{30} : QList<double>{});
        EXPECT_TRUE(h.takeLines().contains(u"✅ Device credential issued and stored — …"_s))
            << "without a prefix the line ends in the ellipsis alone";
    }
}

TEST(OlvaneAuthServiceTest, SyncAsksForNoCredentialThatAlreadyExists)
{
    // The agent's credential counts only for the device the platform named: one for another
    // registration (another person's on this computer) is replaced.
    struct Case
    {
        const char* name;
        bool appHoldsToken;
        bool agentHoldsCredential;
        std::optional<QString> agentDevice;
        int credentialRequests;
        QList<std::pair<QString, QString>> adopted;
    };
    // A token the app still holds is handed over without a request, which is how a failed
    // hand-over is made up for at the next sync. An agent credential for dev-3 needs neither
    // request nor hand-over. One for dev-1, or for no named device, is not taken as a match, so a
    // new token is requested and adopted.
    const Case cases[] = {
        {"the app holds one", true, false, std::nullopt, 0, {{u"dev-3"_s, u"olvdev_held"_s}}},
        {"the agent holds one for this device", false, true, u"dev-3"_s, 0, {}},
        {"the agent holds another device's",
         false,
         true,
         u"dev-1"_s,
         1,
         {{u"dev-3"_s, u"olvdev_new"_s}}},
        {"the agent holds one for a device it doesn't name",
         false,
         true,
         std::nullopt,
         1,
         {{u"dev-3"_s, u"olvdev_new"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnrollmentHarness h;
        h.platform.on(u"POST"_s, kRegisterPath,
                      FakeReply::json(200, enrolled("dev-3", "approved")));
        h.platform.on(u"POST"_s, u"/registered-devices/dev-3/credential"_s,
                      FakeReply::json(201, {{"device_token", "olvdev_new"}}));
        if (c.appHoldsToken) {
            h.store(u"olvane_device_token"_s, "olvdev_held");
        }
        // The status is set as a whole first and the device id after it, since the first
        // assignment would replace an id set earlier.
        h.agent->status = olvane::test::agentReporting(c.agentHoldsCredential);
        h.agent->status->deviceID = c.agentDevice;
        const auto service = h.service();
        const auto status = done(service->syncEnrollment(u"p"_s, std::nullopt, false, {}));
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, Status::approved);
        EXPECT_EQ(h.platform.requests(u"POST"_s, u"/registered-devices/dev-3/credential"_s).size(),
                  c.credentialRequests);
        EXPECT_EQ(h.agent->adopted, c.adopted);
        // Holds for each case: either the agent named dev-3 from the start, or adopting the
        // credential made it do so.
        EXPECT_EQ(h.agent->status->deviceID, u"dev-3"_s);
    }
}

// A 409 from the credential request means "ask again later". It is neither a failure nor a
// credential, and the two callers express that differently: fetchDeviceCredential with false,
// syncEnrollment with pending.
TEST(OlvaneAuthServiceTest, ACredentialNotIssuedYetKeepsTheComputerWaiting)
{
    EnrollmentHarness h;
    h.platform.on(u"POST"_s, kRegisterPath, FakeReply::json(200, enrolled("dev-5", "approved")));
    h.platform.on(u"POST"_s, u"/registered-devices/dev-5/credential"_s,
                  FakeReply::json(409, {{"detail", "not yet"}}));
    const auto service = h.service();

    EXPECT_EQ(done(service->fetchDeviceCredential(u"p"_s, {})).failure().code(), 2)
        << "no credential request before enrolment";
    // Stands in for an enrolment: the stored id is what the credential request needs, and without
    // it the call above ended with code 2.
    h.store(u"device_id"_s, "dev-5");
    // The result is a success holding false, so the two checks differ: the first is about the
    // call, the second about whether a credential came.
    const auto fetched = done(service->fetchDeviceCredential(u"p"_s, {}));
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(*fetched);

    // Sync reports pending although the store says approved. Showing approved here would tell the
    // person that the computer is ready while it has no credential to work with.
    const auto status = done(service->syncEnrollment(u"p"_s, std::nullopt, false, {}));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, Status::pending) << "an approval without a credential is still waiting";
    EXPECT_EQ(finish(service->storedEnrollmentStatus()), Status::approved)
        << "the platform's word is kept as it was given";
    EXPECT_FALSE(h.item(u"olvane_device_token"_s));
    EXPECT_TRUE(h.agent->adopted.isEmpty());
    EXPECT_TRUE(h.takeLines().contains(
        u"ℹ️ Device credential not issued yet — awaiting admin approval (409)"_s));
}

TEST(OlvaneAuthServiceTest, CredentialFailuresAndTheirSentences)
{
    struct Case
    {
        const char* name;
        QByteArray deviceID;
        FakeReply reply;
        int code;
        QString description;
    };
    // The first two cases are stopped by the id itself, with codes 2 and 1, whatever the reply
    // says. ".." is refused because escaping leaves dots as they are, and as a path segment it
    // would mean the parent path. An empty body is shown as empty text, so that sentence ends
    // after the colon.
    const Case cases[] = {
        {"no device id", "", FakeReply::empty(200), 2,
         u"No device_id — enrol before requesting a credential"_s},
        {"a dot id cannot be a path segment", "..", FakeReply::empty(200), 1,
         u"Invalid credential URL"_s},
        {"server error", "dev-1", FakeReply::text(500, "boom"), 500,
         u"Credential issue failed (500): boom"_s},
        {"forbidden, empty body", "dev-1", FakeReply::empty(403), 403,
         u"Credential issue failed (403): "_s},
        {"no token in the reply", "dev-1", FakeReply::json(200, {{"token_prefix", "olvdev_"}}), 3,
         u"Failed to parse credential response"_s},
        {"a token that is not text", "dev-1", FakeReply::json(201, {{"device_token", 12}}), 3,
         u"Failed to parse credential response"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnrollmentHarness h;
        // An empty id in the table means that no item is stored, not that an empty one is.
        if (!c.deviceID.isEmpty()) {
            h.store(u"device_id"_s, c.deviceID);
        }
        // Answers by fallback, so the table needs no route for each id.
        h.platform.setFallback(c.reply);
        const auto fetched = done(h.service()->fetchDeviceCredential(u"p"_s, {}));
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.failure(), OlvaneAuthFailure::auth(c.code, c.description));
        EXPECT_FALSE(h.item(u"olvane_device_token"_s));
    }
}

// The two ways of reading differ: readKeychain tells a missing item from one that cannot be read,
// while the stored... getters turn both into "nothing there".
TEST(OlvaneAuthServiceTest, SecretStoreItemsReadDeleteAndReset)
{
    EnrollmentHarness h;
    const auto service = h.service();

    // A missing item is a success without a value, so callers can treat a first start as normal
    // and keep failures for real trouble.
    auto missing = done(service->readKeychain(u"device_id"_s));
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
    EXPECT_TRUE(done(service->deleteKeychain(u"device_id"_s))) << "a missing item is no failure";
    EXPECT_EQ(finish(service->storedDeviceID()).value(), std::nullopt);
    EXPECT_EQ(finish(service->storedEnrollmentStatus()), Status::notRequested);

    // These bytes are not UTF-8. The store itself reported no error, so the failure has code 0,
    // while storedDeviceID gives no id at all.
    h.store(u"device_id"_s, "\xff\xfe");
    const auto undecodable = done(service->readKeychain(u"device_id"_s));
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.failure(),
              OlvaneAuthFailure::auth(0, u"Failed to retrieve from keychain: 0"_s));
    EXPECT_EQ(finish(service->storedDeviceID()).value(), std::nullopt);

    // The blank at the end is enough to make the word unknown. It is not trimmed, and the status
    // falls back to notRequested.
    h.store(u"enrollment_status"_s, "approved ");
    EXPECT_EQ(finish(service->storedEnrollmentStatus()), Status::notRequested);
    // The time is stored as ISO text in UTC, so the trailing Z must come back as Qt::UTC. Text
    // that is no time gives no value instead of an error.
    h.store(u"enrollment_request_time"_s, "2025-03-01T10:15:30Z");
    EXPECT_EQ(finish(service->enrollmentRequestTime()).value(),
              QDateTime(QDate(2025, 3, 1), QTime(10, 15, 30), Qt::UTC));
    h.store(u"enrollment_request_time"_s, "yesterday");
    EXPECT_EQ(finish(service->enrollmentRequestTime()).value(), std::nullopt);

    // A store that refuses to be read is a failure, unlike a missing item: accessDenied comes out
    // as code -25293. The failure is lifted again below so that the later checks can read.
    h.secrets->readFailure = Error{u"accessDenied"_s, u"locked"_s};
    const auto denied = done(service->readKeychain(u"device_id"_s));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.failure(),
              OlvaneAuthFailure::auth(-25293, u"Failed to retrieve from keychain: -25293"_s));
    h.secrets->readFailure.reset();

    for (const char* account : {"device_token", "device_id", "refresh_token", "olvane_device_token",
                                "enrollment_status", "enrollment_request_time"}) {
        h.store(QString::fromLatin1(account), "x");
    }
    // Belongs to nobody in the list above and must survive, which shows that the reset deletes by
    // name and does not empty the store.
    h.store(u"unrelated"_s, "kept");
    h.takeLines();
    // Counts from zero here, so the delete made earlier in this test does not enter the count.
    h.secrets->removals = 0;
    h.secrets->removeFailure = Error{u"deleteFailed"_s, u"busy"_s};
    finish(service->resetDevice());
    // The counter includes attempts that fail: each of the six deletions is tried although the
    // ones before it failed. Stopping at the first would leave the other credentials behind.
    EXPECT_EQ(h.secrets->removals, 6) << "a failure does not stop the reset";
    h.secrets->removeFailure.reset();
    // With the store working again, a second reset finishes the job, so a reset can be repeated
    // after a failure. Of the seven items stored above, one is left.
    finish(service->resetDevice());
    EXPECT_EQ(h.secrets->items.size(), 1);
    EXPECT_EQ(h.item(u"unrelated"_s), QByteArray("kept"));
    EXPECT_EQ(h.takeLines(), (QStringList{u"🔄 Device reset - all credentials cleared"_s,
                                          u"🔄 Device reset - all credentials cleared"_s}));
}

// What toString writes must be readable again, or a stored status would be lost at the next start.
// The server's words "pending" and "declined" are refused here because the stored forms are
// "pending_approval" and "rejected".
TEST(OlvaneAuthServiceTest, StatusWordsReadExactly)
{
    for (const Status status :
         {Status::notRequested, Status::pending, Status::approved, Status::rejected}) {
        EXPECT_EQ(
            OlvaneAuthService::enrollmentStatusFromString(OlvaneAuthService::toString(status)),
            status);
    }
    for (const QString& other : {u"pending"_s, u"Approved"_s, u""_s, u"declined"_s}) {
        EXPECT_EQ(OlvaneAuthService::enrollmentStatusFromString(other), std::nullopt);
    }
}

} // namespace
} // namespace olvane
