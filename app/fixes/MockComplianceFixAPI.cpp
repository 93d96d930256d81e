// The demonstration fix service.
#include "app/fixes/MockComplianceFixAPI.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Plays the fix service in memory, with four built-in fixes and a record for each accepted
// request. A request's status is not pushed forward by a timer: advance works it out from the
// seconds since the record was started and the scenario stored in it. requestFix creates a record,
// fixRequest and reportReboot write the advanced state back, and listFixes computes it without
// storing. The scenario table links each case to its raw word and its label. Except for
// reportReboot, the operations pause first and then read the shared records, so a call cancelled
// during the pause changes nothing.
struct ScenarioNames
{
    FixMockScenario scenario;
    QStringView raw;
    QStringView label;
};

// Row order must equal the enum's numeric order, since toString and label index by value while
// fixMockScenarioFromString searches. allFixMockScenarios copies twelve rows, so its array size
// has to grow with this table.
constexpr ScenarioNames kScenarioNames[] = {
    {FixMockScenario::verified, u"verified", u"Fixed"},
    {FixMockScenario::needsRestart, u"needs_restart", u"Needs a restart"},
    {FixMockScenario::stillFailing, u"still_failing", u"Didn't work (the check still fails)"},
    {FixMockScenario::scriptFailed, u"script_failed", u"Didn't work (script failed: managed)"},
    {FixMockScenario::scriptFailedNoReason, u"script_failed_no_reason",
     u"Didn't work (script failed, no reason)"},
    {FixMockScenario::offlineAtRequest, u"offline_at_request", u"Computer offline (at request)"},
    {FixMockScenario::offlineLater, u"offline_later", u"Computer offline (after sending)"},
    {FixMockScenario::notConnected, u"not_connected", u"Not set up in Level"},
    {FixMockScenario::levelUnavailable, u"level_unavailable", u"Level unavailable"},
    {FixMockScenario::rateLimited, u"rate_limited", u"Rate limited"},
    {FixMockScenario::timedOut, u"timed_out", u"Platform timed out"},
    {FixMockScenario::neverFinishes, u"never_finishes", u"Never finishes (app gives up)"},
};

FixAPIError fixError(int status, const QString& code, std::optional<double> retryAfter = {})
{
    return {status, code, retryAfter};
}

double secondsOf(Duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

QString toString(FixMockScenario scenario)
{
    return kScenarioNames[static_cast<int>(scenario)].raw.toString();
}

std::optional<FixMockScenario> fixMockScenarioFromString(const QString& raw)
{
    for (const ScenarioNames& names : kScenarioNames) {
        if (names.raw == raw) {
            return names.scenario;
        }
    }
    return std::nullopt;
}

QString label(FixMockScenario scenario)
{
    return kScenarioNames[static_cast<int>(scenario)].label.toString();
}

const std::array<FixMockScenario, 12>& allFixMockScenarios()
{
    static const std::array<FixMockScenario, 12> all = [] {
        std::array<FixMockScenario, 12> list{};
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i] = kScenarioNames[i].scenario;
        }
        return list;
    }();
    return all;
}

MockComplianceFixAPI::MockComplianceFixAPI(LocalStatus localStatusSource, Scenario scenarioSource,
                                           Clock* clock)
    : localStatus(std::move(localStatusSource))
    , scenario(std::move(scenarioSource))
    , m_clock(clock)
{}

const std::array<MockComplianceFixAPI::Known, 4>& MockComplianceFixAPI::knownFixes()
{
    // Static storage keeps the address of each entry valid, which lets requestFix hold a pointer
    // to one. The disk encryption entry alone needs the user, so requestFix refuses it before
    // making a record.
    static const std::array<Known, 4> fixes = {
        Known{u"fix_macos_firewall_enable"_s, u"olvane_system_settings_firewall_enable"_s,
              u"Turns on this computer's firewall. Apps you already use keep working."_s, false,
              false, std::nullopt},
        Known{u"fix_macos_firewall_stealth_mode_enable"_s,
              u"olvane_system_settings_firewall_stealth_mode_enable"_s,
              u"Stops this computer answering probes from the network. Nothing you use changes."_s,
              false, false, std::nullopt},
        Known{u"fix_macos_filevault_enable"_s, u"olvane_system_settings_filevault_enable"_s,
              u"Encrypts this computer's disk. You'll need your password, and it finishes after "
              u"a restart."_s,
              true, true,
              // dm-crypt is chosen when the system is installed; no settings panel turns it on.
              FixGuide{u"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"_s,
                       {u"Back up your files."_s,
                        u"Install the system again and choose the guided partitioning with "
                        u"encrypted LVM."_s,
                        u"Choose a passphrase and keep a copy of it somewhere safe."_s,
                        u"Restore your files once this computer restarts."_s}}},
        Known{u"fix_macos_guest_account_disable"_s,
              u"olvane_system_settings_guest_account_disable"_s,
              u"Turns off the guest account, so nobody can use this computer without signing "
              u"in."_s,
              false, false, std::nullopt},
    };
    return fixes;
}

FixRequest MockComplianceFixAPI::rebuilt(const FixRequest& request, FixStatus status,
                                         std::optional<FixFailure> failure) const
{
    // Identity and requested_at carry over from the copy, while the failure is replaced, so
    // passing nullopt clears an earlier one.
    FixRequest next = request;
    next.status = status;
    next.failure = std::move(failure);
    // Stamped on each rebuild, even when the status is the same as before: polls at 2.5 s and 3.5
    // s both say sent, with different times.
    next.updated_at = m_clock->wallNow();
    next.poll_after_seconds = status == FixStatus::requested ? 2.0 : 3.0;
    return next;
}

// Works on a copy and stores nothing; a caller that wants the new state kept must assign it back.
// Time is measured from the start, so a late poll skips stages: on the common timeline, a first
// look after 11 s goes straight from requested to the outcome.
MockComplianceFixAPI::Record MockComplianceFixAPI::advance(const Record& record) const
{
    const FixStatus status = record.request.status;
    // These two are final; rebuilding them would keep moving updated_at.
    if (status == FixStatus::verified || status == FixStatus::failed) {
        return record;
    }
    const Duration now = m_clock->continuousNow();
    // Has to come before the timeline below: at least 10 s have passed by then, and the timeline
    // would send a rebooted request back to pending_reboot. The request stays script_done for 4 s
    // after the report and then turns verified.
    if (record.rebootReportedAt) {
        Record next = record;
        if (secondsOf(now - *record.rebootReportedAt) > 4) {
            next.request = rebuilt(record.request, FixStatus::verified, std::nullopt);
        }
        return next;
    }
    // Waiting for a restart has no time limit; reportReboot is what ends it. Without this return a
    // deferred request would fall back to pending_reboot.
    if (awaitsRestart(status)) {
        return record;
    }
    const double t = secondsOf(now - record.started);
    Record next = record;
    auto become = [&](FixStatus s, std::optional<FixFailure> failure = std::nullopt) {
        next.request = rebuilt(record.request, s, std::move(failure));
    };
    // The scenario was stored when the request was made, so switching it later does not alter
    // requests under way. These three cases have their own timings and return; the others go on to
    // the common one.
    switch (record.scenario) {
    case FixMockScenario::offlineLater:
        if (t <= 5) {
            become(FixStatus::sent);
        } else {
            become(FixStatus::failed,
                   FixFailure{u"device_offline"_s, u"Level couldn't reach this device."_s, {}});
        }
        return next;
    case FixMockScenario::timedOut:
        if (t <= 2) {
            become(FixStatus::sent);
        } else if (t <= 12) {
            become(FixStatus::running);
        } else {
            become(FixStatus::failed,
                   FixFailure{u"timed_out"_s, u"No re-check reading arrived in time."_s, {}});
        }
        return next;
    case FixMockScenario::neverFinishes:
        // No branch here settles, so the status remains running however long it is polled.
        become(t <= 2 ? FixStatus::sent : FixStatus::running);
        return next;
    default:
        break;
    }
    if (t < 2) {
        return record;
    }
    // Common timeline: 3 s gives sent, 5 s running, 8 s script_done, and from 10 s on the scenario
    // decides the outcome.
    if (t < 4) {
        become(FixStatus::sent);
    } else if (t < 7) {
        become(FixStatus::running);
    } else if (t < 10) {
        become(FixStatus::script_done);
    } else if (record.scenario == FixMockScenario::scriptFailedNoReason) {
        become(FixStatus::failed,
               FixFailure{u"script_failed"_s,
                          u"Level reports the fix script exited with an error."_s,
                          {}});
    } else if (record.scenario == FixMockScenario::scriptFailed) {
        become(FixStatus::failed,
               FixFailure{u"script_failed"_s,
                          u"This computer's management controls this setting."_s, u"managed"_s});
    } else if (record.scenario == FixMockScenario::stillFailing) {
        become(FixStatus::failed,
               FixFailure{u"still_failing"_s, u"The re-check still fails the control."_s, {}});
    } else if (record.request.requires_reboot) {
        // needsRestart has no branch of its own: requestFix put it into requires_reboot, and that
        // flag leads here.
        become(FixStatus::pending_reboot);
    } else {
        become(FixStatus::verified);
    }
    return next;
}

namespace {

/// Sleeps on the continuous clock; false when the caller cancelled first.
QCoro::Task<bool> mockPause(Clock* clock, int milliseconds, CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        co_return false;
    }
    const bool passed = co_await clock->sleep(std::chrono::milliseconds(milliseconds), cancel,
                                              ClockKind::continuous);
    co_return passed && !cancel.isCancelled();
}

} // namespace

// Arguments are taken by value because the coroutine suspends, and references to the caller's
// strings could dangle by the time it resumes.
QCoro::Task<FixResult<ComplianceFixList>> MockComplianceFixAPI::listFixes(QString deviceID,
                                                                          CancellationToken cancel)
{
    const bool passed = co_await mockPause(m_clock, 300, cancel);
    if (!passed) {
        co_return FixCancelled{};
    }
    // Read after the pause, so the answer reflects the controls at that moment. Without a callback
    // the map is empty and the list has no fixes.
    const QHash<QString, QString> statuses =
        localStatus ? localStatus() : QHash<QString, QString>();
    const FixMockScenario now = scenario ? scenario() : FixMockScenario::verified;
    ComplianceFixList list;
    list.device_id = deviceID;
    list.catalogue_version = u"0.4.0-mock"_s;
    for (const Known& known : knownFixes()) {
        if (!statuses.contains(known.controlID)) {
            continue;
        }
        ComplianceFix fix;
        fix.fix_id = known.fixID;
        fix.control_id = known.controlID;
        fix.os = u"macos"_s;
        // Under needsRestart the fixes that run without the user claim a restart too, matching
        // what requestFix writes in the request.
        fix.requires_reboot =
            known.reboot || (now == FixMockScenario::needsRestart && !known.needsUser);
        fix.needs_user = known.needsUser;
        fix.user_summary = known.summary;
        fix.guide = known.guide;
        fix.mode = u"self_serve"_s;
        // The local reading does not know about a pretended fix, so a control in fixed reports
        // pass in its place.
        fix.control_status =
            fixed.contains(known.controlID) ? u"pass"_s : statuses.value(known.controlID);
        // The newest record still open stands for the fix.
        std::optional<Record> open;
        for (const Record& record : records) {
            if (record.request.fix_id != known.fixID) {
                continue;
            }
            const Record advanced = advance(record);
            const FixStatus s = advanced.request.status;
            if (s == FixStatus::verified || s == FixStatus::failed) {
                continue;
            }
            // Records are keyed by random ids, so their order says nothing about age; the start
            // times decide.
            if (!open || advanced.started > open->started) {
                open = advanced;
            }
        }
        if (open) {
            fix.open_request = open->request;
        }
        list.fixes.push_back(std::move(fix));
    }
    co_return list;
}

QCoro::Task<FixResult<FixRequest>> MockComplianceFixAPI::requestFix(QString deviceID, QString fixID,
                                                                    CancellationToken cancel)
{
    const bool passed = co_await mockPause(m_clock, 400, cancel);
    if (!passed) {
        co_return FixCancelled{};
    }
    const Known* known = nullptr;
    for (const Known& candidate : knownFixes()) {
        if (candidate.fixID == fixID) {
            known = &candidate;
        }
    }
    if (known == nullptr) {
        co_return fixError(422, u"unknown_fix"_s);
    }
    if (known->needsUser) {
        co_return fixError(409, u"guided_fix"_s);
    }
    for (const Record& record : records) {
        if (record.request.fix_id == fixID) {
            const Record advanced = advance(record);
            // A request still under way is answered again in place of a second one. Since
            // pending_reboot and deferred count as settled, those allow a new request.
            if (!isSettled(advanced.request.status)) {
                co_return advanced.request;
            }
        }
    }
    const FixMockScenario now = scenario ? scenario() : FixMockScenario::verified;
    // These scenarios refuse at once and leave no record to poll. offlineLater, timedOut and the
    // script failures are accepted here and play out in advance.
    switch (now) {
    case FixMockScenario::offlineAtRequest:
        co_return fixError(409, u"device_offline"_s);
    case FixMockScenario::notConnected:
        co_return fixError(409, u"not_connected"_s);
    case FixMockScenario::levelUnavailable:
        co_return fixError(503, u"level_unavailable"_s);
    case FixMockScenario::rateLimited:
        co_return fixError(429, u"rate_limited"_s, 120.0);
    default:
        break;
    }
    FixRequest request;
    request.request_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    request.device_id = deviceID;
    request.fix_id = fixID;
    request.control_id = known->controlID;
    request.origin = u"user"_s;
    request.status = FixStatus::requested;
    request.requires_reboot = known->reboot || now == FixMockScenario::needsRestart;
    request.requested_at = m_clock->wallNow();
    request.updated_at = request.requested_at;
    request.poll_after_seconds = 2.0;
    // The dates use the wall clock, but the start uses the continuous clock that advance compares
    // with.
    records.insert(request.request_id,
                   Record{request, m_clock->continuousNow(), now, std::nullopt});
    co_return request;
}

QCoro::Task<FixResult<FixRequest>> MockComplianceFixAPI::fixRequest(QString requestID,
                                                                    CancellationToken cancel)
{
    const bool passed = co_await mockPause(m_clock, 200, cancel);
    if (!passed) {
        co_return FixCancelled{};
    }
    const auto found = records.find(requestID);
    if (found == records.end()) {
        co_return fixError(404, u"not_found"_s);
    }
    *found = advance(*found);
    // This is where the control enters fixed and begins to show as pass in listFixes.
    if (found->request.status == FixStatus::verified) {
        fixed.insert(found->request.control_id);
    }
    FixRequest answer = found->request;
    answer.poll_after_seconds = 3.0;
    co_return answer;
}

QCoro::Task<FixResult<FixRequest>>
MockComplianceFixAPI::reportReboot(QString requestID, std::optional<QDateTime> bootedAt,
                                   CancellationToken)
{
    // No pause here and the token is unused, so this call does not answer FixCancelled.
    const auto found = records.find(requestID);
    if (found == records.end()) {
        co_return fixError(404, u"not_found"_s);
    }
    // Advanced first because the stored status may be old: a request last seen as running can have
    // reached pending_reboot by now.
    Record next = advance(*found);
    if (!awaitsRestart(next.request.status)) {
        co_return fixError(409, u"wrong_status"_s);
    }
    // The boot time is tested for presence and its value is not used; the 4 s until verified run
    // from the moment of the report.
    if (bootedAt) {
        next.rebootReportedAt = m_clock->continuousNow();
        next.request = rebuilt(next.request, FixStatus::script_done, std::nullopt);
    } else {
        // Still open to a later report, since awaitsRestart accepts deferred as well.
        next.request = rebuilt(next.request, FixStatus::deferred, std::nullopt);
    }
    *found = next;
    FixRequest answer = next.request;
    answer.poll_after_seconds = 3.0;
    co_return answer;
}

QCoro::Task<FixResult<FixRequest>> MockComplianceFixAPI::stopWaiting(QString requestID,
                                                                     CancellationToken cancel)
{
    // Same as one more poll: the record stays and keeps advancing with time.
    co_return co_await fixRequest(std::move(requestID), std::move(cancel));
}

} // namespace olvane
