// Tests of the local compliance run over the state readers: the programmable readers with the
// real catalogue and its scripts, a catalogue that fails its digest, and this computer itself.
#include "app/monitoring/LocalComplianceRun.h"

#include "app/monitoring/CatalogueFile.h"
#include "app/monitoring/CatalogueRowCheck.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Reads the catalogue from the source tree, so the tests use the same bytes that the pinned digest
// is compared with. A failed open is recorded without stopping the test, and the empty bytes that
// follow then make the row comparisons fail too.
QByteArray sourceCatalogue()
{
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Keeps the order of the rows, so comparing the result with a list checks order and duplicates as
// well as presence.
QStringList idsOf(const QList<ComplianceCheck>& rows)
{
    QStringList ids;
    for (const ComplianceCheck& row : rows) {
        ids << row.id;
    }
    return ids;
}

class LocalComplianceRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Opening a QFile for writing doesn't create missing folders, so etc has to exist before
        // the version file is opened.
        QDir().mkpath(m_root.file(u"etc"_s));
        QFile version(m_root.file(u"etc/debian_version"_s));
        ASSERT_TRUE(version.open(QIODevice::WriteOnly));
        version.write("12.8\n");
        // These values come back in the rows' details: a lock after 5 minutes, alex as the
        // administrator and one pending libc6 update. The run's user is sam, who isn't in the
        // administrators, so the user row reads as a standard user.
        m_readers->set([](test::FakeStateReaders::Values& v) {
            v.fileVault = true;
            v.firewall = true;
            v.screenLock = {true, 5};
            v.admins = {u"alex"_s};
            v.pendingUpdates = QStringList{u"libc6 2.36-9+deb12u9"_s};
        });
    }

    // Builds sources that read from the fixture instead of the computer. They hold a plain pointer
    // to the fixture's clock, so they mustn't outlive the test; the readers are shared.
    LocalComplianceSources sources(QByteArray catalogue, QString digest)
    {
        LocalComplianceSources s;
        s.readers = m_readers;
        // Empty bytes still count as a catalogue that is present and gets its digest checked. A
        // test that wants no catalogue has to replace this function with one that returns an empty
        // optional.
        s.catalogue = [catalogue] { return std::optional<QByteArray>(catalogue); };
        s.pinnedDigest = std::move(digest);
        s.legacy = [] { return LegacyControlEntries(); };
        s.root = m_root.path();
        s.userName = u"sam"_s;
        s.clock = &m_clock;
        // No browser rows, so the expected lists don't depend on which browsers are installed.
        s.browsers = []() -> QCoro::Task<QList<ComplianceCheck>> { co_return {}; };
        s.scriptFolder = m_root.file(u"checks"_s);
        s.scriptTimeLimitSeconds = 20;
        return s;
    }

    // Waits up to 60 seconds for the run. A run that doesn't finish gives an empty list, which is
    // why the tests check the size before they index into the rows.
    QList<ComplianceCheck> run(LocalComplianceSources s,
                               std::optional<QList<ComplianceStandard>> standards = std::nullopt)
    {
        return test::finish(runComplianceChecks(std::move(standards), std::move(s)),
                            std::chrono::seconds(60))
            .value_or(QList<ComplianceCheck>());
    }

    test::TempDir m_root;
    std::shared_ptr<test::FakeStateReaders> m_readers = std::make_shared<test::FakeStateReaders>();
    // A fixed time, so that what the run works out from its clock comes out the same on any day.
    test::FakeClock m_clock{QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC)};
};

TEST_F(LocalComplianceRunTest, RowsFromTheReadersAndTheShippedCatalogue)
{
    const QList<ComplianceCheck> rows = run(sources(sourceCatalogue(), pinnedCatalogueDigest()));
    // The order is part of the check: four rows, then the catalogue's built-in rows, then seven
    // more. With five built-in rows these take indexes 4 to 8, so ce-uac-01 is rows[9], ce-uac-02
    // is rows[10] and ce-sum-02 is rows[13].
    QStringList expected = {u"ce-sc-01"_s, u"ce-sc-02"_s, u"ce-sc-03"_s, u"ce-sc-06"_s};
    for (const CatalogueRowCheck::BuiltInRow& row : CatalogueRowCheck::builtInRows()) {
        expected << row.id;
    }
    expected << u"ce-uac-01"_s << u"ce-uac-02"_s << u"ce-mp-01"_s << u"ce-mp-02"_s << u"ce-sum-02"_s
             << u"ce-fw-01"_s << u"ce-fw-02"_s;
    EXPECT_EQ(idsOf(rows), expected);
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows[0].detail, u"Debian 12.8.0 still gets security updates."_s);
    EXPECT_EQ(rows[0].status, ComplianceStatus::pass);
    EXPECT_EQ(rows[1].status, ComplianceStatus::pass);
    EXPECT_EQ(rows[2].detail, u"Enabled, locks after 5 minutes idle"_s);
    EXPECT_EQ(rows[9].detail, u"Current user 'sam' is a standard user ✓"_s);
    EXPECT_EQ(rows[10].detail, u"Admin accounts: alex"_s);
    EXPECT_EQ(rows[13].detail, u"Pending updates: libc6 2.36-9+deb12u9"_s);
    EXPECT_EQ(rows[13].status, ComplianceStatus::fail);
    // Both reads of the administrators group ran.
    EXPECT_GE(m_readers->toolReads.load(), 10);
}

TEST_F(LocalComplianceRunTest, ACatalogueOffItsDigestGivesNoCatalogueRowsAndSaysSo)
{
    test::LogCapture log;
    // One newline at the end leaves the JSON's meaning as it was but changes the digest, so it is
    // the bytes that have to match and not the parsed content.
    const QByteArray altered = sourceCatalogue() + "\n";
    const QList<ComplianceCheck> rows = run(sources(altered, pinnedCatalogueDigest()));
    EXPECT_EQ(idsOf(rows),
              (QStringList{u"ce-sc-01"_s, u"ce-sc-02"_s, u"ce-sc-03"_s, u"ce-sc-06"_s,
                           u"ce-uac-01"_s, u"ce-uac-02"_s, u"ce-mp-01"_s, u"ce-mp-02"_s,
                           u"ce-sum-02"_s, u"ce-fw-01"_s, u"ce-fw-02"_s}));
    // The same Debian version passes with the accepted catalogue. Without one the row stays in
    // place but drops to info.
    EXPECT_EQ(rows[0].status, ComplianceStatus::info);
    EXPECT_TRUE(log.contains(LogPriority::error,
                             u"compliance catalogue sha256 "_s + catalogueDigest(altered) +
                                 u" doesn't match the pinned "_s + pinnedCatalogueDigest() +
                                 u"; no catalogue rows"_s))
        << log.messages().join(u'\n').toStdString();

    // No catalogue at all: the same rows, and nothing to say about a digest.
    test::LogCapture quiet;
    LocalComplianceSources none = sources({}, pinnedCatalogueDigest());
    none.catalogue = [] { return std::optional<QByteArray>(); };
    // The four rows before the catalogue's and the seven after it: 4 + 7 = 11.
    EXPECT_EQ(run(std::move(none)).size(), 11);
    EXPECT_TRUE(quiet.messages().isEmpty());
}

TEST_F(LocalComplianceRunTest, TheAgentsFirewallReadingStandsInForOneThePersonCouldNotTake)
{
    struct Case
    {
        const char* name;
        // Empty means that this person's own reading failed, which differs from a reading of off.
        // A reading of false wins over the agent's true in the last case.
        std::optional<bool> own;
        std::optional<FirewallReading> agent;
        ComplianceStatus firewall;
        ComplianceStatus dropsUnasked;
    };
    const Case cases[] = {
        {"not readable, no agent", std::nullopt, std::nullopt, ComplianceStatus::info,
         ComplianceStatus::info},
        {"not readable, nor by the agent", std::nullopt, FirewallReading{}, ComplianceStatus::info,
         ComplianceStatus::info},
        {"the agent read it on", std::nullopt, FirewallReading{true, true}, ComplianceStatus::pass,
         ComplianceStatus::pass},
        {"the agent read it off", std::nullopt, FirewallReading{false, false},
         ComplianceStatus::fail, ComplianceStatus::fail},
        {"read here, the agent's older reading aside", false, FirewallReading{true, true},
         ComplianceStatus::fail, ComplianceStatus::fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One value drives both readings, so a case has the firewall and its stealth mode readable
        // together or not at all.
        m_readers->set([&c](test::FakeStateReaders::Values& v) {
            v.firewall = c.own;
            v.stealthMode = c.own;
        });
        LocalComplianceSources s = sources({}, pinnedCatalogueDigest());
        // Left unset when there is no agent. An empty FirewallReading does set it, which covers an
        // agent that answered but couldn't read the firewall either.
        if (c.agent) {
            s.rootFirewall = [reading = *c.agent] { return reading; };
        }
        const QList<ComplianceCheck> rows = run(std::move(s));
        ASSERT_GE(rows.size(), 2);
        // The two firewall rows close the list, so counting from the end finds them whatever comes
        // before.
        EXPECT_EQ(rows[rows.size() - 2].id, u"ce-fw-01"_s);
        EXPECT_EQ(rows[rows.size() - 2].status, c.firewall);
        EXPECT_EQ(rows.back().status, c.dropsUnasked);
    }
}

// Uses the real readers, whose values differ between computers, so it checks the shape of the
// result and not particular verdicts.
TEST_F(LocalComplianceRunTest, ThisComputer)
{
    LocalComplianceSources live = LocalComplianceSources::live(StateReaders::thisMachine());
    live.catalogue = [] { return std::optional<QByteArray>(sourceCatalogue()); };
    live.scriptFolder = m_root.file(u"checks"_s);
    const QList<ComplianceCheck> rows = run(std::move(live));
    // The number of browser rows depends on the computer, so they are left out of the count. The
    // rest is 4 + 5 + 7 = 16 rows.
    const QStringList ids = idsOf(withoutBrowserRows(rows));
    ASSERT_EQ(ids.size(), 16) << ids.join(u' ').toStdString();
    EXPECT_EQ(ids.front(), u"ce-sc-01"_s);
    EXPECT_EQ(ids.back(), u"ce-fw-02"_s);
    // Goes over the browser rows as well, unlike the count above.
    for (const ComplianceCheck& row : rows) {
        EXPECT_NE(row.status, ComplianceStatus::warning);
        EXPECT_FALSE(row.detail.isEmpty()) << row.id.toStdString();
    }
}

} // namespace
} // namespace olvane
