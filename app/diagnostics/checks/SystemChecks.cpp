// The system and peripheral checks: their bodies and the thresholds they judge by.
#include "app/diagnostics/checks/SystemChecks.h"

#include "app/diagnostics/checks/CheckID.h"
#include "base/text/Regex.h"
#include "base/text/TextUnits.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Judges the state of the computer and its peripherals: disk space, updates, uptime, CPU use,
// crashes, printers, print queue, sound and Bluetooth audio. Each factory wraps a body coroutine
// in a read-only check; the body awaits what the device reports and passes it to an outcome
// function that picks the status and evidence. The checks do not depend on one another, except
// that the queue check reads the status of the printers check from the stored results and so has
// to run after it. The crash check asks in two steps, first for the counts and then, if there are
// any, for details of the latest crash.
constexpr double kSecondsPerDay = 86'400;
// Decimal gigabytes, not units of 1024. The value is a double so that free space keeps its
// fraction.
constexpr double kBytesPerGB = 1'000'000'000;
// Single precision like the volume it is compared with; against a double, a volume of exactly
// 0.05f could land on the other side of the limit.
constexpr float kQuietVolume = 0.05f;
constexpr qsizetype kSystemListedCrashApps = 3;

// ---- Outcomes: pure functions of what the device said ------------------------------------------

CheckOutcome storageOutcome(const std::optional<VolumeStatus>& volume)
{
    // A total of zero or less has to be caught before the division below.
    if (!volume || volume->totalBytes <= 0) {
        return CheckOutcome(CheckStatus::unknown);
    }
    const double fraction = double(volume->availableBytes) / double(volume->totalBytes);
    const auto rounded = roundedWhole(fraction * 100.0);
    // A negative free size is not a measurement. Without this test it would fall below the
    // critical limits and be reported as a full disk.
    if (!rounded || volume->availableBytes < 0) {
        return CheckOutcome(CheckStatus::unknown);
    }
    const std::int64_t freePct = *rounded;
    Evidence evidence;
    // Free space keeps its fraction while the total is cut to whole gigabytes: 12,500,000,000
    // bytes free of 494,384,795,648 are recorded as 12.5 and 494.
    evidence.insert(u"free_gb"_s, double(volume->availableBytes) / kBytesPerGB);
    evidence.insert(u"total_gb"_s, std::int64_t(volume->totalBytes / 1'000'000'000));
    evidence.insert(u"free_pct"_s, freePct);

    auto status = CheckStatus::pass;
    // Either limit is enough, the absolute size or the share, and the critical pair is tested
    // first because a critically full disk would meet the low limits too. The critical share is
    // judged on the rounded percentage and the low one on the exact fraction: 2.4 percent rounds
    // to 2 and fails, 2.6 rounds to 3 and, with enough bytes free, only warns, and 9.96 is shown
    // as 10 but still warns.
    if (volume->availableBytes < SystemChecks::diskCriticalBytes || freePct < 3) {
        status = CheckStatus::fail;
    } else if (volume->availableBytes < SystemChecks::diskLowBytes || fraction < 0.1) {
        status = CheckStatus::warn;
    }
    return CheckOutcome(status, evidence);
}

CheckOutcome updatesOutcome(const std::optional<PendingUpdates>& updates, const QDateTime& now)
{
    if (!updates) {
        return CheckOutcome(CheckStatus::unknown);
    }
    Evidence evidence;
    evidence.insert(u"pending"_s, updates->count);
    if (updates->lastCheck) {
        const double seconds = double(updates->lastCheck->msecsTo(now)) / 1000.0;
        // Part days are dropped: 36 hours since the last check are 1.5 days and are recorded as 1.
        evidence.insert(u"days_since_check"_s, std::int64_t(std::trunc(seconds / kSecondsPerDay)));
    }
    // Only the number of waiting updates decides. A last check long ago shows in the evidence but
    // does not warn by itself, and an unknown time of the last check just leaves its entry out.
    return CheckOutcome(updates->count > 0 ? CheckStatus::warn : CheckStatus::pass, evidence);
}

// Warns above four days, judged before rounding: 4.04 days are recorded as 4.0 and warn, exactly 4
// days pass.
CheckOutcome uptimeOutcome(double seconds)
{
    const double days = seconds / kSecondsPerDay;
    Evidence evidence;
    evidence.insert(u"uptime_days"_s, std::round(days * 10.0) / 10.0);
    return CheckOutcome(days > 4.0 ? CheckStatus::warn : CheckStatus::pass, evidence);
}

CheckOutcome topCPUOutcome(const std::optional<TopProcess>& top)
{
    // A share that is no number says nothing about the process.
    const auto cpuPct = top ? roundedWhole(top->cpuPercent) : std::nullopt;
    // Covers both a missing process and an unreadable share. Past this point the process is known
    // to be present, which the uses of it below rely on.
    if (!cpuPct) {
        return CheckOutcome(CheckStatus::unknown);
    }
    Evidence evidence;
    evidence.insert(u"process"_s, top->name);
    evidence.insert(u"cpu_pct"_s, *cpuPct);
    // kernel_task takes CPU time on purpose to cool the Mac down; it never warns.
    const bool busy =
        top->cpuPercent >= SystemChecks::highCPUPercent && top->name != u"kernel_task";
    // A busy kernel_task still appears in the evidence by name and share; only the warning is held
    // back.
    return CheckOutcome(busy ? CheckStatus::warn : CheckStatus::pass, evidence);
}

// Used both by crashReportsBody, to decide whether to ask for the latest crash, and by
// crashOutcome, to set the status, so the two agree on what counts as no crashes. An empty map
// gives 0.
std::int64_t totalOf(const QMap<QString, std::int64_t>& counts)
{
    std::int64_t total = 0;
    for (const auto count : counts) {
        total += count;
    }
    return total;
}

CheckOutcome crashOutcome(const QMap<QString, std::int64_t>& counts,
                          const std::optional<CrashReportSummary>& latest)
{
    const std::int64_t total = totalOf(counts);
    Evidence evidence;
    evidence.insert(u"crashes"_s, total);
    // Without crashes the outcome holds the zero count alone, and any latest report passed in is
    // ignored.
    if (total < 1) {
        return CheckOutcome(CheckStatus::pass, evidence);
    }

    // The map is ordered by app name, so its entries are copied into a list that can be ordered by
    // count.
    QList<std::pair<QString, std::int64_t>> ranked;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        ranked.append({it.key(), it.value()});
    }
    // Most crashes first, equal counts by name, so the same counts give the same text each time.
    // Notes 3, Safari 3, Zoom 1 and Mail 1 come out as "Notes, Safari, Mail", with Zoom cut off by
    // the limit of three.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : scalarLess(a.first, b.first);
    });
    QStringList names;
    // The smaller of the two sizes is used because first(n) must not be asked for more entries
    // than the list has.
    for (const auto& entry : ranked.first(std::min(ranked.size(), kSystemListedCrashApps))) {
        names.append(entry.first);
    }
    evidence.insert(u"processes"_s, names.join(u", "_s));

    if (latest) {
        const Evidence report = SystemChecks::crashEvidence(*latest);
        for (auto it = report.cbegin(); it != report.cend(); ++it) {
            // Entries set above take precedence: a key that the report shares with them does not
            // replace the totals.
            if (!evidence.contains(it.key())) {
                evidence.insert(it.key(), it.value());
            }
        }
        // Added only when the counts know the app of the latest crash under the same name.
        // Otherwise the entry is left out, as a 0 would contradict the crash just described.
        if (const auto it = counts.constFind(latest->app); it != counts.cend()) {
            evidence.insert(u"latest_app_crashes"_s, it.value());
        }
    }
    return CheckOutcome(CheckStatus::warn, evidence);
}

/// A printer's state reason is shared only when it is a plain keyword; free text may name people
/// or places. The whole text must match.
bool isReasonKeyword(const QString& reason)
{
    static const Regex kKeyword(u"[a-z0-9-]{1,64}"_s);
    // A match that could not be carried out counts as no keyword, so in doubt the reason is
    // withheld. "media-empty" is accepted, while "Tray 2 empty" is refused for its capital letter
    // and spaces.
    const auto matched = kKeyword.matches(reason);
    return matched.ok() && *matched;
}

// A list that cannot be read is unknown, an empty one warns, and a single printer in trouble makes
// the whole check fail, even if others work. The counts in the evidence show how many are
// affected.
CheckOutcome printersOutcome(const Result<QList<PrinterInfo>>& listed)
{
    if (!listed) {
        return CheckOutcome(CheckStatus::unknown);
    }
    const QList<PrinterInfo>& printers = *listed;
    Evidence evidence;
    evidence.insert(u"count"_s, std::int64_t(printers.size()));
    if (printers.isEmpty()) {
        return CheckOutcome(CheckStatus::warn, evidence);
    }

    // These lists hold pointers into the printer list, which must stay unchanged while they are in
    // use. A printer can be in two of them, for example stopped and not accepting jobs, so the
    // counts may add up to more than the number of printers.
    QList<const PrinterInfo*> offline;
    QList<const PrinterInfo*> stopped;
    QList<const PrinterInfo*> notAccepting;
    for (const auto& printer : printers) {
        if (printer.status == PrinterInfo::Status::offline) {
            offline.append(&printer);
        }
        if (printer.status == PrinterInfo::Status::stopped) {
            stopped.append(&printer);
        }
        if (!printer.isAccepting) {
            notAccepting.append(&printer);
        }
    }
    if (!offline.isEmpty()) {
        evidence.insert(u"offline"_s, std::int64_t(offline.size()));
    }
    if (!stopped.isEmpty()) {
        evidence.insert(u"stopped"_s, std::int64_t(stopped.size()));
        // Only one reason is reported: the first that isReasonKeyword accepts. A stopped printer
        // without a reason, or with free text, is passed over and the search goes on.
        for (const auto* printer : stopped) {
            if (printer->reason && isReasonKeyword(*printer->reason)) {
                evidence.insert(u"reason"_s, *printer->reason);
                break;
            }
        }
    }
    if (!notAccepting.isEmpty()) {
        evidence.insert(u"not_accepting"_s, std::int64_t(notAccepting.size()));
    }

    const auto defaultPrinter = std::find_if(printers.cbegin(), printers.cend(),
                                             [](const PrinterInfo& p) { return p.isDefault; });
    // Without a default printer the entry is left out; false would say that a default printer
    // exists and is fine.
    if (defaultPrinter != printers.cend()) {
        // Compares names to find the default printer in a trouble list. All three lists are asked,
        // since any of these troubles stops it from being usable.
        const auto named = [&](const QList<const PrinterInfo*>& list) {
            return std::any_of(list.cbegin(), list.cend(), [&](const PrinterInfo* p) {
                return p->name == defaultPrinter->name;
            });
        };
        evidence.insert(u"default_affected"_s,
                        named(offline) || named(stopped) || named(notAccepting));
    }

    const bool trouble = !offline.isEmpty() || !stopped.isEmpty() || !notAccepting.isEmpty();
    return CheckOutcome(trouble ? CheckStatus::fail : CheckStatus::pass, evidence);
}

CheckOutcome queueOutcome(const Result<QList<PrintJob>>& jobs, const CheckResults& results)
{
    if (!jobs) {
        return CheckOutcome(CheckStatus::unknown);
    }
    std::int64_t waiting = 0;
    std::int64_t held = 0;
    for (const auto& job : *jobs) {
        // Held and aborted jobs count together because neither will print by itself. Jobs in an
        // unknown state are in neither count, so they cannot cause a warning.
        switch (job.state) {
        case PrintJob::State::pending:
        case PrintJob::State::processing:
            ++waiting;
            break;
        case PrintJob::State::held:
        case PrintJob::State::aborted:
            ++held;
            break;
        case PrintJob::State::unknown:
            break;
        }
    }
    Evidence evidence;
    evidence.insert(u"waiting"_s, waiting);
    evidence.insert(u"held"_s, held);
    const bool printersFailed = results.status(CheckID::printPrinters) == CheckStatus::fail;
    // A job that has just been sent is normal, so waiting jobs warn only when the printers check
    // failed or the queue has reached its limit. One waiting job passes with working printers and
    // warns with failed ones; one held job warns either way.
    const bool stuck = held > 0 || (waiting > 0 && printersFailed) ||
                       waiting >= PeripheralChecks::stuckQueueLength;
    return CheckOutcome(stuck ? CheckStatus::warn : CheckStatus::pass, evidence);
}

CheckOutcome audioOutcome(const AudioDevice& device, bool muted, std::optional<float> volume)
{
    Evidence evidence;
    evidence.insert(u"has_output"_s, true);
    evidence.insert(u"transport"_s, device.transportType);
    evidence.insert(u"muted"_s, muted);
    bool quiet = false;
    // An unreadable volume is left out rather than reported as a measured value.
    const auto percent = volume ? roundedWhole(double(*volume * 100.0f)) : std::nullopt;
    if (percent) {
        // Single precision throughout, as the device reports it: 0.285 gives 29, not 28.
        evidence.insert(u"volume_pct"_s, *percent);
        // Judged on the measured volume, not the percentage: 0.049 is recorded as 5 and still
        // warns, while exactly 0.05 does not. An unreadable volume leaves this false.
        quiet = *volume < kQuietVolume;
    }
    return CheckOutcome(muted || quiet ? CheckStatus::warn : CheckStatus::pass, evidence);
}

// Only audio devices count, so a paired keyboard changes nothing. One connected audio device is
// enough to pass: with three paired and one connected there is no warning.
CheckOutcome bluetoothOutcome(const Result<QList<BluetoothDevice>>& paired)
{
    if (!paired) {
        return CheckOutcome(CheckStatus::unknown);
    }
    std::int64_t audio = 0;
    std::int64_t connected = 0;
    for (const auto& device : *paired) {
        if (device.isAudioDevice()) {
            ++audio;
            connected += device.isConnected ? 1 : 0;
        }
    }
    // Tested before the status is chosen, because without paired audio devices none is connected
    // either, and that would warn about something the user does not have.
    if (audio == 0) {
        return CheckOutcome::skipped(u"no paired audio devices"_s);
    }
    Evidence evidence;
    evidence.insert(u"paired_audio"_s, audio);
    evidence.insert(u"connected_audio"_s, connected);
    return CheckOutcome(connected == 0 ? CheckStatus::warn : CheckStatus::pass, evidence);
}

// ---- Bodies: each awaits its calls one after another, then judges ------------------------------

QCoro::Task<CheckOutcome> storageBody(SystemChecks::Probe probe, CancellationToken cancel)
{
    const auto volume = co_await probe->bootVolume(cancel);
    co_return storageOutcome(volume);
}

// The clock is not owned here and must outlive the check. It is read after the probe has answered,
// so the days are counted up to the moment of judging.
QCoro::Task<CheckOutcome> updatesBody(SystemChecks::Probe probe, Clock* wallClock,
                                      CancellationToken cancel)
{
    const auto updates = co_await probe->pendingUpdates(cancel);
    co_return updatesOutcome(updates, wallClock->wallNow());
}

QCoro::Task<CheckOutcome> uptimeBody(SystemChecks::Probe probe, CancellationToken cancel)
{
    const double seconds = co_await probe->uptime(cancel);
    co_return uptimeOutcome(seconds);
}

QCoro::Task<CheckOutcome> topCPUBody(SystemChecks::Probe probe, CancellationToken cancel)
{
    const auto top = co_await probe->topCPUProcess(cancel);
    co_return topCPUOutcome(top);
}

QCoro::Task<CheckOutcome> crashReportsBody(SystemChecks::Probe probe, CancellationToken cancel)
{
    const auto counts = co_await probe->recentCrashes(SystemChecks::crashWindow, cancel);
    // No readable record is no measurement: never "no crashes".
    if (!counts) {
        co_return CheckOutcome(CheckStatus::unknown);
    }
    // Without crashes there is no latest report to look for, so the second call to the probe is
    // spared and its time stays within the check's limit.
    if (totalOf(*counts) < 1) {
        co_return crashOutcome(*counts, std::nullopt);
    }
    // Uses the same window as the counts, so that both speak of the same period. It may find
    // nothing although crashes were counted; crashOutcome then still warns, only without the
    // details.
    const auto latest = co_await probe->latestCrash(SystemChecks::crashWindow, cancel);
    co_return crashOutcome(*counts, latest);
}

QCoro::Task<CheckOutcome> printersBody(std::shared_ptr<PrintCapabilities> print,
                                       CancellationToken cancel)
{
    const auto printers = co_await print->getPrinters(cancel);
    co_return printersOutcome(printers);
}

// Does not require the printers check to pass. A failure there is one of the things queueOutcome
// weighs, so stopping on it would hide the stuck jobs. The whole context is taken because the
// stored results are needed besides the cancellation token.
QCoro::Task<CheckOutcome> queueBody(std::shared_ptr<PrintCapabilities> print, CheckContext context)
{
    const auto jobs = co_await print->getQueuedJobs(context.cancellation);
    co_return queueOutcome(jobs, context.results);
}

QCoro::Task<CheckOutcome> audioBody(std::shared_ptr<AudioCapabilities> audio,
                                    CancellationToken cancel)
{
    const auto device = co_await audio->getOutputDevice(cancel);
    // Ends the check here, since mute and volume describe an output device and mean nothing
    // without one.
    if (!device) {
        Evidence evidence;
        evidence.insert(u"has_output"_s, false);
        co_return CheckOutcome(CheckStatus::fail, evidence);
    }
    const auto muted = co_await audio->getMuteState(cancel);
    const auto volume = co_await audio->getSystemVolume(cancel);
    co_return audioOutcome(*device, muted.valueOr(false), volume.toOptional());
}

QCoro::Task<CheckOutcome> bluetoothBody(std::shared_ptr<BluetoothCapabilities> bluetooth,
                                        CancellationToken cancel)
{
    const auto paired = co_await bluetooth->getPairedDevices(cancel);
    co_return bluetoothOutcome(paired);
}

} // namespace

// ---- SystemChecks ------------------------------------------------------------------------------

const QStringList& SystemChecks::crashEvidenceKeys()
{
    // Must stay in step with the code that writes these entries: crashOutcome adds
    // "latest_app_crashes" and crashEvidence the other seven. The list is built on the first call
    // and shared afterwards, so the returned reference stays valid.
    static const QStringList keys = {
        u"latest_app"_s,       u"latest_app_crashes"_s, u"latest_version"_s, u"latest_os"_s,
        u"latest_exception"_s, u"latest_frames"_s,      u"latest_plugins"_s, u"latest_suspect"_s};
    return keys;
}

DiagnosticCheck SystemChecks::storage(Probe probe)
{
    return DiagnosticCheck::readOnly(
        CheckID::storageFree, ModuleID::storage, 2s, {}, u"Free space on the startup disk"_s,
        [probe](CheckContext context) { return storageBody(probe, context.cancellation); });
}

DiagnosticCheck SystemChecks::updates(Probe probe, Clock* wallClock)
{
    // apt lists its upgradable packages in one to two seconds on an idle computer; two
    // seconds would end the check on a busy one before apt answers.
    return DiagnosticCheck::readOnly(CheckID::systemUpdates, ModuleID::system, 10s, {},
                                     u"Are system updates waiting to install?"_s,
                                     [probe, wallClock](CheckContext context) {
                                         return updatesBody(probe, wallClock, context.cancellation);
                                     });
}

DiagnosticCheck SystemChecks::uptime(Probe probe)
{
    return DiagnosticCheck::readOnly(
        CheckID::systemUptime, ModuleID::system, 1s, {},
        u"How long since the computer was restarted"_s,
        [probe](CheckContext context) { return uptimeBody(probe, context.cancellation); });
}

DiagnosticCheck SystemChecks::topCPU(Probe probe)
{
    return DiagnosticCheck::readOnly(
        CheckID::processTopCPU, ModuleID::process, 3s, {},
        u"Is one process using most of the CPU?"_s,
        [probe](CheckContext context) { return topCPUBody(probe, context.cancellation); });
}

DiagnosticCheck SystemChecks::crashReports(Probe probe)
{
    return DiagnosticCheck::readOnly(
        CheckID::processCrashes, ModuleID::process, 2s, {}, u"Have apps crashed in the last day?"_s,
        [probe](CheckContext context) { return crashReportsBody(probe, context.cancellation); });
}

// Only the app name is certain to be present; a field the report does not have gets no entry
// instead of an empty one. crashOutcome merges the result into its own evidence.
Evidence SystemChecks::crashEvidence(const CrashReportSummary& summary)
{
    Evidence evidence;
    evidence.insert(u"latest_app"_s, summary.app);
    // Pairs each key with a pointer to its field, so one loop handles them all without copying the
    // strings. The pointers are used only within this call, while the summary is alive.
    const std::pair<QString, const std::optional<QString>*> optionals[] = {
        {u"latest_version"_s, &summary.appVersion},
        {u"latest_os"_s, &summary.osVersion},
        {u"latest_exception"_s, &summary.exceptionType},
        {u"latest_suspect"_s, &summary.suspectImage},
    };
    for (const auto& [key, value] : optionals) {
        // The first star follows the pointer to the optional, the second in the line below takes
        // the text out of it.
        if (*value) {
            evidence.insert(key, **value);
        }
    }
    if (!summary.topFrames.isEmpty()) {
        // Keeps the order of the frames: "a" and "b" become "a | b".
        evidence.insert(u"latest_frames"_s, summary.topFrames.join(u" | "_s));
    }
    if (!summary.thirdPartyImages.isEmpty()) {
        evidence.insert(u"latest_plugins"_s, summary.thirdPartyImages.join(u", "_s));
    }
    return evidence;
}

// ---- PeripheralChecks --------------------------------------------------------------------------

DiagnosticCheck PeripheralChecks::printers(std::shared_ptr<PrintCapabilities> capabilities)
{
    return DiagnosticCheck::readOnly(CheckID::printPrinters, ModuleID::print, 6s, {},
                                     u"Are the computer's printers ready?"_s,
                                     [capabilities](CheckContext context) {
                                         return printersBody(capabilities, context.cancellation);
                                     });
}

// The dependency makes sure that the status of the printers check is there when queueOutcome reads
// it. Without it a failed printer could go unseen, and a short queue waiting for it would pass.
DiagnosticCheck PeripheralChecks::queue(std::shared_ptr<PrintCapabilities> capabilities)
{
    return DiagnosticCheck::readOnly(
        CheckID::printQueue, ModuleID::print, 6s, {CheckID::printPrinters},
        u"Are print jobs stuck in the queue?"_s, [capabilities](CheckContext context) {
            return queueBody(capabilities, std::move(context));
        });
}

// The 2 s cover three calls made one after another: the device, its mute state and its volume.
DiagnosticCheck PeripheralChecks::audio(std::shared_ptr<AudioCapabilities> capabilities)
{
    return DiagnosticCheck::readOnly(CheckID::audioOutput, ModuleID::audio, 2s, {},
                                     u"Sound output device, mute and volume"_s,
                                     [capabilities](CheckContext context) {
                                         return audioBody(capabilities, context.cancellation);
                                     });
}

DiagnosticCheck PeripheralChecks::bluetooth(std::shared_ptr<BluetoothCapabilities> capabilities)
{
    return DiagnosticCheck::readOnly(
        CheckID::bluetoothAudio, ModuleID::bluetooth, 3s, {},
        u"Paired Bluetooth audio devices and whether they're connected"_s,
        [capabilities](CheckContext context) {
            return bluetoothBody(capabilities, context.cancellation);
        });
}

} // namespace olvane
