// The local compliance run: reads this computer's state and the catalogue afresh and builds the
// rows.
#include "app/monitoring/LocalComplianceRun.h"

#include "app/monitoring/BrowserVersions.h"
#include "app/monitoring/CatalogueFile.h"
#include "app/monitoring/CatalogueRowCheck.h"
#include "app/monitoring/LegacyControlMap.h"
#include "app/monitoring/LocalComplianceChecks.h"
#include "base/log/Logger.h"
#include "os/state/StateParsers.h"

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Runs one local compliance check from start to finish: gathers the readings, evaluates the
// catalogue's rows and hands everything to `localComplianceRows` for judging. The sources say
// where each reading comes from, so a run can be pointed at something other than this computer.
// The run is a coroutine that awaits its readers one after another, so the readings belong to
// slightly different moments.
const Logger& complianceLog()
{
    static const Logger logger(u"net.olvane.mac"_s, u"compliance"_s);
    return logger;
}

QString processUserName()
{
    // The effective user is looked up, and the name is copied at once because `getpwuid` returns
    // storage that a later call may overwrite. The environment is asked only when the account has
    // no entry.
    if (const passwd* entry = getpwuid(geteuid())) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

} // namespace

LocalComplianceSources LocalComplianceSources::live(std::shared_ptr<StateReaders> readers)
{
    LocalComplianceSources sources;
    sources.readers = std::move(readers);
    sources.catalogue = readBundleCatalogue;
    sources.pinnedDigest = pinnedCatalogueDigest();
    // The lambda delays loading the map until a run asks for it, whereas the digest, root and user
    // name are fixed when `live()` is called. The agent's firewall reading is not set here; a
    // caller that has one must add it.
    sources.legacy = [] { return LegacyControlMap::entries(); };
    sources.root = systemRoot();
    sources.userName = processUserName();
    sources.browsers = [] { return browserVersionRows(); };
    sources.scriptFolder = CatalogueRowCheck::scriptFolder();
    sources.scriptTimeLimitSeconds = CatalogueRowCheck::kTimeLimitSeconds;
    return sources;
}

QCoro::Task<QList<ComplianceCheck>>
runComplianceChecks(std::optional<QList<ComplianceStandard>> standards,
                    LocalComplianceSources sources)
{
    // `sources` is taken by value, so the coroutine owns it and this reference stays valid across
    // every `co_await`. `readers` must be set, as it is used without a test.
    StateReaders& readers = *sources.readers;
    // The bytes are fetched once, so the release list and the rules below come from the same
    // catalogue.
    const std::optional<QByteArray> catalogue =
        sources.catalogue ? sources.catalogue() : std::nullopt;
    // A mismatch is only logged here and the run goes on; the pinned digest is passed along with
    // the bytes to both parsers below.
    if (catalogue && !catalogueDigestMatches(*catalogue, sources.pinnedDigest)) {
        complianceLog().error("compliance catalogue sha256 %1 doesn't match the pinned %2; no "
                              "catalogue rows",
                              pub(catalogueDigest(*catalogue)), pub(sources.pinnedDigest));
    }

    LocalComplianceReadings r;
    r.system = SupportedSystem::runningVersion(sources.root);
    if (catalogue) {
        r.supportedReleases = SupportedSystem::entries(*catalogue, sources.pinnedDigest);
    }
    r.today = SupportedSystem::dayString(sources.clock->wallNow());
    r.diskEncrypted = co_await readers.readFileVaultEnabled();
    const ScreenLockSettings screenLock = co_await readers.readScreenLockSettings();
    r.screenLockEnabled = screenLock.enabled;
    r.screenLockMinutes = screenLock.minutes;
    r.screenLockKnown = screenLock.known;
    r.guestAccountEnabled = co_await readers.readGuestAccountEnabled();

    QMap<QString, CatalogueRowCheck::Rule> rules;
    if (catalogue) {
        rules = CatalogueRowCheck::rules(*catalogue, CatalogueRowCheck::ruleIDs(),
                                         sources.pinnedDigest);
    }
    // Stays empty when the release could not be read, and the catalogue rows are still evaluated.
    std::optional<int> major;
    if (r.system) {
        major = r.system->major;
    }
    r.catalogueRows = co_await CatalogueRowCheck::evaluate(
        std::move(rules), major, sources.scriptFolder, sources.scriptTimeLimitSeconds);

    r.userName = sources.userName;
    r.adminMembersForUser = co_await readers.readAdminGroupMembers();
    r.adminMembersForCount = co_await readers.readAdminGroupMembers();
    r.gatekeeper = co_await readers.readGatekeeperEnabled();
    r.xprotect = co_await readers.readXProtectStatus();
    r.pendingUpdates = co_await readers.getPendingUpdates(StateReaders::kPendingUpdatesLimit);
    // Must follow the line above, as the sentence is made from that answer.
    r.pendingUpdatesSummary = pendingUpdatesSummary(r.pendingUpdates);
    if (sources.browsers) {
        r.browserRows = co_await sources.browsers();
    }
    r.firewallEnabled = co_await readers.readFirewallEnabled();
    r.stealthModeEnabled = co_await readers.readStealthModeEnabled();
    r.firewallFrontEnds = co_await readers.readFirewallFrontEnds();
    // What a person cannot read, the agent (root) may have read for its check-in.
    if (sources.rootFirewall) {
        const FirewallReading agent = sources.rootFirewall();
        // Each answer is filled in separately and this program's own reading wins: with enabled
        // true and dropping unknown here, and false and true from the agent, the result is true
        // and true.
        r.firewallEnabled = r.firewallEnabled ? r.firewallEnabled : agent.enabled;
        r.stealthModeEnabled = r.stealthModeEnabled ? r.stealthModeEnabled : agent.dropsUnasked;
    }

    // Without a legacy source the map is empty and the rows keep their built-in titles.
    const LegacyControlEntries legacy = sources.legacy ? sources.legacy() : LegacyControlEntries();
    co_return localComplianceRows(r, legacy, standards);
}

} // namespace olvane
