// Tests of the compliance service's upload through the enrolment service to the fake platform over
// loopback HTTPS: the rows as the platform receives them, and what a refusal leaves behind.
#include "app/signin/ComplianceUpload.h"

#include "app/monitoring/ComplianceRowsLog.h"
#include "app/monitoring/ComplianceService.h"
#include "app/monitoring/LocalComplianceChecks.h"
#include "tests/app/signin/EnrollmentTesting.h"

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const QString kControlsPath = u"/compliance-controls"_s;

// The entry carries a rule id but no title, so the disk row keeps its built-in title and gains a
// rule_id in the upload. Rows without an entry here go out with no rule_id.
const LegacyControlEntries kUploadLegacy = {
    {u"ce-sc-02"_s, {u"disk_encryption_enabled"_s, std::nullopt, std::nullopt, true, false}},
};

/// Rows of a computer with one browser and a failing firewall.
QList<ComplianceCheck> uploadedRows()
{
    LocalComplianceReadings r;
    r.system = SupportedSystem::Version{12, 8, 0};
    r.supportedReleases = {{u"12"_s, u"2028-06-30"_s}};
    r.today = u"2026-12-17"_s;
    r.diskEncrypted = true;
    r.userName = u"sam"_s;
    // The title differs on purpose from the built-in one: the test expects "Remote Login (SSH)
    // Disabled" in the request although the row says "SSH Off".
    r.catalogueRows = {{u"system_settings_ssh_disable"_s,
                        ComplianceCategory::secureConfiguration,
                        u"SSH Off"_s,
                        u"Remote Login (SSH) is turned off."_s,
                        ComplianceStatus::pass,
                        {ComplianceStandard::cyberEssentials}}};
    r.pendingUpdatesSummary = u"Couldn't check this: apt didn't answer."_s;
    r.browserRows = {{u"ce-sum-browser-org.mozilla.firefox"_s,
                      ComplianceCategory::updateManagement,
                      u"Mozilla Firefox Version"_s,
                      u"Installed version: 115.6.0esr"_s,
                      ComplianceStatus::info,
                      {ComplianceStandard::cyberEssentials}}};
    return localComplianceRows(r, kUploadLegacy, std::nullopt);
}

struct UploadHarness : test::EnrollmentHarness
{
    // Every harness has a device id; only the token varies, which is what separates a device that
    // can upload from one without a credential. The agent runs on the harness's clock, so the test
    // controls its time too.
    explicit UploadHarness(bool holdsToken)
    {
        store(u"device_id"_s, "dev-1");
        if (holdsToken) {
            store(u"olvane_device_token"_s, "olvdev_token");
        }
        agent->clock = &clock;
    }

    // The service keeps a pointer to the harness's clock, so the harness must outlive it; the
    // tests declare the harness first for that reason. Sharing the defaults lets a test read the
    // cache the service wrote.
    std::unique_ptr<ComplianceService> compliance()
    {
        ComplianceService::Setup setup;
        setup.defaults = defaults;
        setup.clock = &clock;
        setup.complianceActive = [] { return true; };
        // The standards argument is ignored, so each sync sees the same rows and a test can
        // rebuild them with uploadedRows() for comparison.
        setup.runChecks =
            [](std::optional<QList<ComplianceStandard>>) -> QCoro::Task<QList<ComplianceCheck>> {
            co_return uploadedRows();
        };
        // The local variable setup hides the inherited method of that name, hence the explicit
        // this.
        OlvaneAuthService::Setup auth = this->setup(
            test::writeConfig(dir, {{QStringLiteral("APIBaseURL"), platform.baseURL()}}));
        auth.legacyControls = [] { return kUploadLegacy; };
        setup.upload = complianceUpload(OlvaneAuthService::create(std::move(auth)));
        return std::make_unique<ComplianceService>(setup);
    }

    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    std::shared_ptr<ComplianceRowsLog> monitor = std::make_shared<ComplianceRowsLog>();
};

TEST(ComplianceUploadTest, ThePlatformReceivesEveryRowAndTheCacheKeepsThem)
{
    UploadHarness h(true);
    h.platform.on(
        u"POST"_s, kControlsPath,
        test::FakeReply::empty(204).withHeader("X-Olvane-Skipped", "disk_encryption_enabled"));
    const auto service = h.compliance();
    // The lambda's captures live in a temporary that is gone after this statement, so the
    // coroutine has to finish inside runOnClock.
    test::runOnClock(h.clock, [&]() -> QCoro::Task<bool> {
        co_await service->sync(h.monitor);
        co_return true;
    }());

    const QList<test::RecordedRequest> posts = h.platform.requests(u"POST"_s, kControlsPath);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].header("X-Device-Token"), QByteArray("olvdev_token"));
    const nlohmann::json body = posts[0].json();
    const QList<ComplianceCheck> rows = uploadedRows();
    ASSERT_EQ(body["controls"].size(), std::size_t(rows.size()));
    // Whole objects are compared, so an extra field such as a rule_id on this row would fail the
    // test. Key order doesn't matter.
    EXPECT_EQ(
        body["controls"][0],
        nlohmann::json::parse(R"({"framework":"cyber_essentials",)"
                              R"("check_name":"Supported Operating System","status":"pass"})"));
    // The delimiter j is needed because the text holds a closing parenthesis followed by a quote,
    // which would end a plain raw string early.
    EXPECT_EQ(body["controls"][1],
              nlohmann::json::parse(R"j({"framework":"cyber_essentials",)j"
                                    R"j("check_name":"Disk Encryption (dm-crypt)",)j"
                                    R"j("status":"pass","rule_id":"disk_encryption_enabled"})j"));
    // The catalogue-backed row goes under its built-in title; the browser row goes too.
    EXPECT_EQ(body["controls"][4]["check_name"], "Remote Login (SSH) Disabled");
    bool browserSent = false;
    for (const nlohmann::json& control : body["controls"]) {
        browserSent = browserSent || control["check_name"] == "Mozilla Firefox Version";
    }
    EXPECT_TRUE(browserSent);
    EXPECT_TRUE(h.takeLines().contains(
        u"ℹ️ The platform skipped rules it doesn't know: disk_encryption_enabled"_s));

    EXPECT_EQ(service->syncError(), std::nullopt);
    EXPECT_EQ(service->lastSyncDate(), h.clock.wallNow());
    EXPECT_EQ(decodeComplianceChecks(*h.defaults->dataValue(ComplianceService::checksCacheKey)),
              rows);
    // The cache above keeps the browser rows, while the monitor gets the list without them.
    EXPECT_EQ(h.monitor->complianceChecks(), withoutBrowserRows(rows));
}

TEST(ComplianceUploadTest, RefusalsLeaveTheLastGoodSyncInPlace)
{
    struct Case
    {
        const char* name;
        bool holdsToken;
        test::FakeReply reply;
        QString error;
    };
    // In the first case the platform would answer 204, so the expected error can't come from a
    // refusal by the platform. In the second the person sees a fixed text, not the reply's "boom".
    const Case cases[] = {
        {"no device credential anywhere", false, test::FakeReply::empty(204),
         u"No device credential — device not approved yet"_s},
        {"the platform keeps failing", true, test::FakeReply::text(500, "boom"),
         u"Results not sent yet. Olvane will retry automatically"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHarness h(c.holdsToken);
        h.platform.on(u"POST"_s, kControlsPath, c.reply);
        const auto service = h.compliance();
        test::runOnClock(h.clock, [&]() -> QCoro::Task<bool> {
            co_await service->sync(h.monitor);
            co_return true;
        }());
        EXPECT_EQ(service->syncError(), c.error);
        // Each case starts with fresh in-memory defaults that hold no earlier sync, so untouched
        // means no date and no cache entry.
        EXPECT_EQ(service->lastSyncDate(), std::nullopt);
        EXPECT_FALSE(h.defaults->contains(ComplianceService::checksCacheKey));
        // The monitor still gets the rows: showing local results doesn't depend on the upload.
        EXPECT_FALSE(h.monitor->complianceChecks().isEmpty());
    }
}

} // namespace
} // namespace olvane
