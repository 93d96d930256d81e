// The findings serializer at its default budget over a run's worth of findings.
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/report/FindingsSerializer.h"

#include <QDateTime>
#include <QString>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Times FindingsSerializer::compact on one fixed input, at two budgets. finding() fills in the
// long text that the findings share, runFindings() builds the set and benchCatalogue() ranks part
// of it. BM_CompactAtDefaultBudget prepares these once, before the timed loop, so that only
// serializing is measured. The input holds no random or current values, so runs can be compared
// with each other.
Finding finding(const QString& code, ModuleID module, FindingSeverity severity, Evidence evidence)
{
    // The title is derived from the code: NET_DNS_SLOW becomes "Title for net dns slow". toLower()
    // returns a new string, so `code` itself stays in capitals. The flag after the steps is false
    // for info findings and true for warning and critical ones.
    return Finding{code,
                   module,
                   severity,
                   u"Title for "_s + code.toLower().replace(u'_', u' '),
                   u"A plain-language explanation of what was found, why it matters for the "
                   u"person at this Mac, and what usually causes it on a managed laptop."_s,
                   {u"Open System Settings and check the relevant pane."_s,
                    u"Restart the affected device or service and try again."_s,
                    u"If it keeps happening, ask your IT team for help."_s},
                   severity != FindingSeverity::info,
                   std::move(evidence),
                   {code.toLower()}};
}

// Twelve findings over eleven modules: one critical, five warnings and six info. The evidence
// mixes whole numbers, a fraction and text, and BT_OK has a single entry, so the sizes differ from
// one finding to the next.
QList<Finding> runFindings()
{
    return {
        finding(u"NET_DNS_SLOW"_s, ModuleID::network, FindingSeverity::warning,
                {{u"lookup_ms"_s, 842},
                 {u"resolver"_s, u"192.168.x.x"_s},
                 {u"host"_s, u"example.com"_s}}),
        finding(u"NET_WIFI_WEAK"_s, ModuleID::network, FindingSeverity::warning,
                {{u"rssi_dbm"_s, -78}, {u"noise_dbm"_s, -92}, {u"ssid"_s, u"ssid#a125cb"_s}}),
        finding(
            u"STORAGE_LOW"_s, ModuleID::storage, FindingSeverity::critical,
            {{u"free_pct"_s, 3}, {u"free_gb"_s, 7.42}, {u"volume"_s, u"/System/Volumes/Data"_s}}),
        finding(u"APP_LOGS_SHARED"_s, ModuleID::log, FindingSeverity::info,
                {{u"bundle_id"_s, u"com.example.app"_s}, {u"files"_s, 4}, {u"size_kb"_s, 912}}),
        finding(u"DISPLAYS_CONNECTED"_s, ModuleID::display, FindingSeverity::info,
                {{u"count"_s, 2},
                 {u"main"_s, u"Built-in Retina Display"_s},
                 {u"external"_s, u"DELL U2720Q"_s}}),
        finding(u"HARDWARE_SUMMARY"_s, ModuleID::hardware, FindingSeverity::info,
                {{u"model"_s, u"MacBookPro18,3"_s},
                 {u"memory_gb"_s, 16},
                 {u"chip"_s, u"Apple M1 Pro"_s}}),
        finding(u"PROCESS_HIGH_CPU"_s, ModuleID::process, FindingSeverity::warning,
                {{u"process"_s, u"mds_stores"_s}, {u"cpu_pct"_s, 187}, {u"pid"_s, 412}}),
        finding(u"AUDIO_NO_OUTPUT"_s, ModuleID::audio, FindingSeverity::warning,
                {{u"device"_s, u"MacBook Pro Speakers"_s}, {u"volume_pct"_s, 0}}),
        finding(u"BT_OK"_s, ModuleID::bluetooth, FindingSeverity::info, {{u"paired"_s, 3}}),
        finding(u"PRINT_QUEUE_STUCK"_s, ModuleID::print, FindingSeverity::warning,
                {{u"queue"_s, u"Office_Printer"_s}, {u"jobs"_s, 5}, {u"oldest_s"_s, 3600}}),
        finding(u"SYSTEM_UPTIME_LONG"_s, ModuleID::system, FindingSeverity::info,
                {{u"uptime_s"_s, 2419200}}),
        finding(u"NOTIFICATIONS_OFF"_s, ModuleID::notification, FindingSeverity::info,
                {{u"app"_s, u"Olvane"_s}}),
    };
}

FindingCatalogue benchCatalogue()
{
    FindingCatalogue catalogue;
    // Nine of the twelve codes have a place here; BT_OK, SYSTEM_UPTIME_LONG and NOTIFICATIONS_OFF
    // have none. The order also differs from that of runFindings(), which starts with
    // NET_DNS_SLOW.
    catalogue.order = {u"STORAGE_LOW"_s,      u"NET_DNS_SLOW"_s,       u"NET_WIFI_WEAK"_s,
                       u"PROCESS_HIGH_CPU"_s, u"AUDIO_NO_OUTPUT"_s,    u"PRINT_QUEUE_STUCK"_s,
                       u"APP_LOGS_SHARED"_s,  u"DISPLAYS_CONNECTED"_s, u"HARDWARE_SUMMARY"_s};
    return catalogue;
}

void BM_CompactAtDefaultBudget(benchmark::State& state)
{
    const QList<Finding> findings = runFindings();
    const FindingCatalogue catalogue = benchCatalogue();
    RedactionReport redactions;
    redactions.record(RedactionKind::email, 2);
    redactions.record(RedactionKind::ipv4, 5);
    // Network is named twice on purpose of the input: six entries, five different modules.
    const QList<ModuleID> modules = {ModuleID::network, ModuleID::storage,  ModuleID::log,
                                     ModuleID::display, ModuleID::hardware, ModuleID::network};
    // A fixed moment rather than the clock, so that the time written is the same in each run.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1718096400, Qt::UTC);
    // Declared outside the loop because the counter below reports the length of the last document.
    qsizetype length = 0;
    for (auto _ : state) {
        const QString document = FindingsSerializer::compact(findings, modules, redactions,
                                                             catalogue, at, state.range(0));
        length = document.size();
        // Using the length keeps the compiler from dropping the work as unused.
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations()); // items = documents
    // Shows how long the document came out for each budget, to read beside its time.
    state.counters["document_chars"] = double(length);
}
BENCHMARK(BM_CompactAtDefaultBudget)
    ->Arg(FindingsSerializer::defaultBudget)
    ->Arg(1 << 20) // fits at once: writing without trimming
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace olvane

// Defines main(), so it has to stand outside the namespaces.
BENCHMARK_MAIN();
