// The fix store: the fix list, the scan watch and the relists after a scan.
#include "app/fixes/ComplianceFixStore.h"
#include "base/log/Console.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Replaces the list with the platform's current one, then brings each control's phase into line
// with it. The store may be destroyed during any await, so after the first one members are reached
// through self, which is tested again after each suspension.
QCoro::Task<> ComplianceFixStore::refresh()
{
    QPointer<ComplianceFixStore> self(this);
    // The local shared pointer keeps the API object alive across the awaits, even if the store
    // goes away or switches to another one.
    std::shared_ptr<ComplianceFixAPI> api = activeAPI();
    const std::optional<QString> device = api && deviceID ? deviceID() : std::nullopt;
    if (!api || !device) {
        fixes.clear();
        Q_EMIT changed();
        co_return;
    }
    // Taken before the request goes out, so an old answer cannot undo a newer fix: listed at 100
    // and fixed at 101, the control stays fixed because 100 is not later than 101.
    const Duration listTime = now();
    FixResult<ComplianceFixList> listed = co_await api->listFixes(*device);
    if (!self) {
        co_return;
    }
    if (!listed) {
        const FixAPIError* error = listed.error();
        // A 404 empties the list. Other failures keep the previous fixes on show and are only
        // logged.
        if (error && error->status == 404) {
            self->fixes.clear();
            Q_EMIT self->changed();
        } else {
            Console::line(u"[ComplianceFixStore] list failed: "_s +
                          (error ? describe(*error) : u"cancelled"_s));
        }
        co_return;
    }
    const ComplianceFixList list = *listed;
    QHash<QString, ComplianceFix> byControl;
    for (const ComplianceFix& fix : list.fixes) {
        // When a control is listed twice, the first entry is the one kept.
        if (!byControl.contains(fix.control_id)) {
            byControl.insert(fix.control_id, fix);
        }
    }
    self->fixes = byControl;
    Q_EMIT self->changed();
    for (const ComplianceFix& fix : list.fixes) {
        // The signals and phase changes of earlier rounds can run code that deletes the store, so
        // self is tested in every round.
        if (!self) {
            co_return;
        }
        const QString control = fix.control_id;
        const std::optional<FixRequest>& open = fix.open_request;
        const FixPhase::Kind kind = self->phase(control).kind;
        if (open && self->stopped.contains(open->request_id)) {
            // A request the person stopped waiting for stays stopped while it is open, unless it
            // now needs a restart; then it is taken up again.
            if (awaitsRestart(open->status)) {
                self->stopped.remove(open->request_id);
                self->apply(*open);
            } else {
                self->setPhase(control, FixPhase::stoppedWaiting());
            }
        } else if (!open &&
                   (kind == FixPhase::Kind::stoppedWaiting || kind == FixPhase::Kind::slow) &&
                   self->lastRequestID.contains(control)) {
            // No longer followed, and ended meanwhile: its end is shown, not the wait.
            FixResult<FixRequest> read =
                co_await api->fixRequest(self->lastRequestID.value(control));
            // A failed read leaves the phase and lastRequestID as they were, so a later refresh
            // can try again. After a deletion, the test at the top of the loop ends the coroutine.
            if (!self || !read) {
                continue;
            }
            const FixRequest request = *read;
            // The phase must still be the one seen before the read; if something else moved it on
            // meanwhile, this late answer would overwrite the newer state.
            if (isSettled(request.status) && self->phase(control).kind == kind) {
                self->stopped.remove(request.request_id);
                self->apply(request);
                if (!awaitsRestart(request.status)) {
                    self->detach(settle(self, request));
                }
            }
        } else if (open && !self->polls.contains(control)) {
            // The row already shows the restart prompt and the request still wants one, so there
            // is nothing to apply.
            if (kind == FixPhase::Kind::needsRestart && awaitsRestart(open->status)) {
                continue;
            }
            self->apply(*open);
            if (!isSettled(open->status)) {
                self->startPoll(*open);
            }
        } else if (fix.control_status == u"pass"_s && kind == FixPhase::Kind::stillFailing) {
            self->markFixed(control);
        } else if (!open &&
                   (fix.control_status == u"fail"_s || fix.control_status == u"warning"_s)) {
            self->reopenIfRegressed(control, listTime, false);
        }
    }
}

// Replaces any earlier watch; a null monitor just ends it.
void ComplianceFixStore::watchScans(QPointer<ComplianceScanFeed> monitor)
{
    // Without this, a second call would leave the old connections in place and each scan would be
    // handled twice.
    for (const QMetaObject::Connection& connection : scanWatch) {
        disconnect(connection);
    }
    scanWatch.clear();
    // A start time seen on the former monitor must not be paired with results of the new one.
    scanStartedAt.reset();
    if (!monitor) {
        return;
    }
    scanWatch.append(
        connect(monitor, &ComplianceScanFeed::complianceLoadingChanged, this, [this](bool loading) {
            // Only the start is recorded. It is kept when loading ends, so results that arrive
            // after that still find the time their scan began.
            if (loading) {
                scanStartedAt = now();
            }
        }));
    scanWatch.append(connect(monitor, &ComplianceScanFeed::complianceChecksChanged, this,
                             [this](const QList<ComplianceCheck>& checks) {
                                 // Results without a known start are ignored, because they could
                                 // not be ordered against the time of a fix.
                                 if (scanStartedAt) {
                                     scanFinished(localStatuses(checks), *scanStartedAt);
                                 }
                             }));
    // A scan already running when the watch begins counts.
    if (monitor->isComplianceLoading()) {
        scanStartedAt = now();
    }
}

// Acts on controls that fail or warn locally, in two cases: a fix that has regressed, and an idle
// control the platform still lists as passing. Both start a re-check, so that the platform's view
// can catch up.
void ComplianceFixStore::scanFinished(const QHash<QString, QString>& statuses, Duration startedAt)
{
    if (!apiOverride && mockInForce()) {
        return;
    }
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        if (it.value() != u"fail"_s && it.value() != u"warning"_s) {
            continue;
        }
        const QString& rule = it.key();
        // The scan's start counts, not its end. With a fix at 50, a scan begun at 40 may have
        // looked too early and changes nothing, while one begun at 60 reopens the control.
        const bool regressed = reopenIfRegressed(rule, startedAt, true);
        bool recheckIt = regressed;
        if (!recheckIt) {
            const FixPhase::Kind kind = phase(rule).kind;
            const auto fix = fixes.constFind(rule);
            recheckIt = kind == FixPhase::Kind::idle && fix != fixes.cend() &&
                        fix->control_status == u"pass"_s;
        }
        if (recheckIt) {
            startRelist(rule);
        }
    }
}

bool ComplianceFixStore::reopenIfRegressed(const QString& controlID, Duration since, bool locally)
{
    if (phase(controlID).kind != FixPhase::Kind::fixed || !fixedAt.contains(controlID) ||
        !(since > fixedAt.value(controlID))) {
        return false;
    }
    // Forgetting the time means the same fix cannot be reopened a second time.
    fixedAt.remove(controlID);
    if (!locally) {
        setPhase(controlID, FixPhase::idle());
        return true;
    }
    // Back in idle the row would show nothing while the platform still lists the control
    // passing: say that the fix did not take, and let it be asked for again.
    failureReasons.insert(controlID, kDidNotTake);
    setPhase(controlID, FixPhase::failed(kDidNotTake));
    return true;
}

QHash<QString, QString>
ComplianceFixStore::localStatuses(const QList<ComplianceCheck>& checks) const
{
    // Without a mapping function the map is empty, every check is skipped and the scan has no
    // effect.
    const QHash<QString, QString> rules =
        ruleByCheckID ? ruleByCheckID() : QHash<QString, QString>();
    QHash<QString, QString> statuses;
    for (const ComplianceCheck& check : checks) {
        const auto rule = rules.constFind(check.id);
        if (rule == rules.cend()) {
            continue;
        }
        QString word;
        switch (check.status) {
        case ComplianceStatus::pass:
            word = u"pass"_s;
            break;
        case ComplianceStatus::fail:
            word = u"fail"_s;
            break;
        case ComplianceStatus::warning:
            word = u"warning"_s;
            break;
        case ComplianceStatus::info:
            word = u"unknown"_s;
            break;
        }
        const auto known = statuses.constFind(*rule);
        // Several checks can share one rule, so their results are merged: pass followed by warning
        // gives warning, a later fail gives fail, and a further pass leaves it at fail.
        if (known == statuses.cend() || word == u"fail"_s ||
            (word == u"warning"_s && *known == u"pass"_s)) {
            statuses.insert(*rule, word);
        }
    }
    return statuses;
}

void ComplianceFixStore::startRelist(const QString& controlID)
{
    // A later scan for the same control starts its re-check afresh.
    const quint64 generation = ++m_relistGeneration;
    // The deadline stays empty until the re-check has been answered. Until then relistRun()
    // neither expires the entry nor counts it as a reason to keep going.
    relists.insert(controlID, Relist{generation, std::nullopt});
    detach(askRecheck(QPointer<ComplianceFixStore>(this), controlID, generation));
}

QCoro::Task<> ComplianceFixStore::askRecheck(QPointer<ComplianceFixStore> self, QString controlID,
                                             quint64 generation)
{
    if (!self) {
        co_return;
    }
    // A local copy keeps the callable alive while it is awaited, even if the store is deleted
    // meanwhile.
    auto ask = self->recheck;
    if (ask) {
        // The answer does not matter: the fixes are listed until the deadline either way.
        co_await ask(controlID);
    }
    if (!self) {
        co_return;
    }
    // Looked up afresh, since the map may have changed during the await. If generation 3 was asked
    // and a newer scan has stored 4, the answer to 3 stops here and only 4 sets a deadline.
    const auto entry = self->relists.find(controlID);
    if (entry == self->relists.end() || entry->generation != generation) {
        co_return;
    }
    entry->deadline = self->now() + seconds(kRecheckWindow);
    // Several controls share one loop, so overlapping scans list the fixes once per round.
    if (!self->relistLoop.isRunning()) {
        self->relistLoop.start(
            [self](CancellationToken cancel) { return relistRun(self, cancel); });
    }
}

// Each round drops expired entries, lists the fixes, drops the entries that have their answer, and
// sleeps.
QCoro::Task<> ComplianceFixStore::relistRun(QPointer<ComplianceFixStore> self,
                                            CancellationToken cancel)
{
    while (self && !cancel.isCancelled()) {
        const Duration now = self->now();
        bool anyTimed = false;
        for (auto it = self->relists.begin(); it != self->relists.end();) {
            if (it->deadline && now >= *it->deadline) {
                it = self->relists.erase(it);
                continue;
            }
            anyTimed = anyTimed || it->deadline.has_value();
            ++it;
        }
        // Entries still waiting for their re-check do not keep the loop alive; askRecheck() starts
        // it again once it has set a deadline.
        if (!anyTimed) {
            co_return;
        }
        co_await self->refresh();
        if (!self || cancel.isCancelled()) {
            co_return;
        }
        for (auto it = self->relists.begin(); it != self->relists.end();) {
            const QString& control = it.key();
            const auto fix = self->fixes.constFind(control);
            const bool platformFails =
                fix != self->fixes.cend() &&
                (fix->control_status == u"fail"_s || fix->control_status == u"warning"_s);
            // An entry is done once its control has left idle or the platform itself lists it as
            // failing or warning. Untimed entries stay, because their re-check has not been
            // answered yet.
            if (it->deadline &&
                (self->phase(control).kind != FixPhase::Kind::idle || platformFails)) {
                it = self->relists.erase(it);
            } else {
                ++it;
            }
        }
        Clock* clock = self->m_parts.clock;
        // The loop condition tests self and the token again after the sleep, since either may have
        // changed during it.
        co_await clock->sleep(seconds(self->relistEvery), cancel, ClockKind::continuous);
    }
}

} // namespace olvane
