// The device rules over check results and observed events: which codes they emit, with which
// evidence and check ids, at the stated boundaries.
#include "app/diagnostics/rules/DeviceRules.h"

#include "app/diagnostics/checks/CheckID.h"
#include "tests/app/diagnostics/DeviceTestText.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::describe;

/// Results built one check at a time: `Results().with(id, status, evidence)`.
struct Results
{
    CheckResults results;

    // Returns an extended copy and leaves this object as it was, so one base such as
    // `printersPass` or `connected` can feed several cases. The module is `system` for each check,
    // print and audio included, so the rules must find results by check id.
    Results with(const QString& checkId, CheckStatus status, Evidence evidence = {}) const
    {
        Results next = *this;
        next.results.insert(
            CheckResult{checkId, ModuleID::system, status, std::move(evidence), {}, 0, false});
        return next;
    }
    // Lets a chain of `with` calls initialise a `CheckResults` member directly. The reference
    // points into a temporary there, but the member copies it before the temporary ends.
    operator const CheckResults&() const { return results; }
};

// The id and the time differ on each call, so no expectation may depend on them; category,
// severity and metadata are what the cases vary.
InvestigationEvent event(const QString& category, EventSeverity severity, Metadata metadata)
{
    return InvestigationEvent{QUuid::createUuid(),
                              QDateTime::currentDateTimeUtc(),
                              u"Observer"_s,
                              severity,
                              category,
                              u"summary"_s,
                              std::move(metadata)};
}

// The category and the `process` key are the two things the log rule groups by; severity decides
// whether the entry counts.
InvestigationEvent logEntry(const QString& process, EventSeverity severity)
{
    return event(u"log_entry"_s, severity, {{u"process"_s, process}});
}

// The copies share one id and one time. Expecting a count of 5 from five copies therefore means
// the rule counts entries, not distinct ids.
QList<InvestigationEvent> repeated(const InvestigationEvent& e, int times)
{
    // Parentheses pick the constructor taking a size and a value; braces could be read as a list
    // of elements.
    return QList<InvestigationEvent>(times, e);
}

// Filled by position: name, check results, observed events, expected drafts. An empty pair of
// braces means no events, or no drafts expected.
struct Case
{
    const char* name;
    CheckResults results;
    QList<InvestigationEvent> events;
    QList<FindingDraft> expected;
};

/// Evaluates through the rule list, so a code the rule does not declare is dropped and fails.
void expectDrafts(const DiagnosticRule& rule, const Case& c)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(DiagnosticRule::evaluateAll({rule}, c.results, c.events)),
              describe(c.expected));
}

TEST(DeviceRules, IdsAndDeclaredCodes)
{
    struct Entry
    {
        // Brace initialisation keeps a temporary bound to this reference alive as long as the
        // array, so the entries are valid whether the rule functions return a value or a
        // reference.
        const DiagnosticRule& rule;
        QString id;
        QStringList emits;
    };
    const Entry entries[] = {
        {DeviceRules::disk(), u"storage.disk"_s, {u"DISK_CRITICAL"_s, u"DISK_LOW"_s}},
        {DeviceRules::updates(), u"system.updates"_s, {u"SYS_UPDATES_PENDING"_s}},
        {DeviceRules::uptime(), u"system.uptime"_s, {u"SYS_LONG_UPTIME"_s}},
        {DeviceRules::highCPU(), u"process.cpu"_s, {u"PROCESS_HIGH_CPU"_s}},
        {DeviceRules::crashes(),
         u"process.crashes"_s,
         {u"APP_CRASH_PLUGIN"_s, u"APP_CRASH_REPEATED"_s, u"PROCESS_CRASHED"_s}},
        {DeviceRules::repeatedLogErrors(), u"log.repeated"_s, {u"LOG_REPEATED_ERRORS"_s}},
        {DeviceRules::printers(),
         u"print.printers"_s,
         {u"PRINT_NO_PRINTERS"_s, u"PRINT_OFFLINE"_s, u"PRINT_STOPPED"_s,
          u"PRINT_NOT_ACCEPTING"_s}},
        {DeviceRules::printQueue(), u"print.queue"_s, {u"PRINT_QUEUE_STUCK"_s}},
        {DeviceRules::printOK(), u"print.ok"_s, {u"PRINT_OK"_s}},
        {DeviceRules::audio(),
         u"audio.output"_s,
         {u"AUDIO_NO_OUTPUT"_s, u"AUDIO_MUTED"_s, u"AUDIO_VOLUME_ZERO"_s,
          u"AUDIO_OUTPUT_EXTERNAL"_s, u"AUDIO_OK"_s}},
        {DeviceRules::bluetoothAudio(),
         u"bluetooth.audio"_s,
         {u"BT_AUDIO_NOT_CONNECTED"_s, u"BT_AUDIO_CONNECTED_NOT_OUTPUT"_s}},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.id.toStdString());
        EXPECT_EQ(e.rule.id, e.id);
        // List equality includes the order, so the codes must be declared in the order given here.
        // Adding a code to a rule means adding it to its entry as well.
        EXPECT_EQ(e.rule.emits, e.emits);
    }
}

TEST(DeviceRules, SingleConditionRulesCopyOnlyTheirKeys)
{
    // `total_gb` is in the input and not in `diskKeys`, so a rule that copied the whole evidence
    // would fail.
    const Evidence storage = {{u"free_gb"_s, 4.5}, {u"total_gb"_s, 500}, {u"free_pct"_s, 1}};
    const Evidence diskKeys = {{u"free_gb"_s, 4.5}, {u"free_pct"_s, 1}};
    const QStringList storageIds = {CheckID::storageFree};
    // The status alone picks the code: the same 4.5 GB is critical after `fail`, low after `warn`
    // and no finding after `pass`. The rule does no threshold arithmetic of its own, and a check
    // that was not run gives nothing.
    const Case disk[] = {
        {"failed storage is critical",
         Results().with(CheckID::storageFree, CheckStatus::fail, storage),
         {},
         {FindingDraft(u"DISK_CRITICAL"_s, diskKeys, storageIds)}},
        {"warned storage is low",
         Results().with(CheckID::storageFree, CheckStatus::warn, storage),
         {},
         {FindingDraft(u"DISK_LOW"_s, diskKeys, storageIds)}},
        {"passed storage",
         Results().with(CheckID::storageFree, CheckStatus::pass, storage),
         {},
         {}},
        {"storage not run", CheckResults(), {}, {}},
    };
    for (const auto& c : disk) {
        expectDrafts(DeviceRules::disk(), c);
    }

    // `days_since_check` is known to the check but must not reach the finding; `pending` is the
    // only key copied.
    expectDrafts(
        DeviceRules::updates(),
        {"updates pending, without the days since the check",
         Results().with(CheckID::systemUpdates, CheckStatus::warn,
                        {{u"pending"_s, 3}, {u"days_since_check"_s, 12}}),
         {},
         {FindingDraft(u"SYS_UPDATES_PENDING"_s, {{u"pending"_s, 3}}, {CheckID::systemUpdates})}});
    // An unknown status is neither good nor bad news, so it yields no draft.
    expectDrafts(
        DeviceRules::updates(),
        {"updates unknown", Results().with(CheckID::systemUpdates, CheckStatus::unknown), {}, {}});
    expectDrafts(
        DeviceRules::uptime(),
        {"long uptime",
         Results().with(CheckID::systemUptime, CheckStatus::warn, {{u"uptime_days"_s, 9.2}}),
         {},
         {FindingDraft(u"SYS_LONG_UPTIME"_s, {{u"uptime_days"_s, 9.2}}, {CheckID::systemUptime})}});
    expectDrafts(
        DeviceRules::highCPU(),
        {"busy process",
         Results().with(CheckID::processTopCPU, CheckStatus::warn,
                        {{u"process"_s, u"Xcode"_s}, {u"cpu_pct"_s, 180}}),
         {},
         {FindingDraft(u"PROCESS_HIGH_CPU"_s, {{u"process"_s, u"Xcode"_s}, {u"cpu_pct"_s, 180}},
                       {CheckID::processTopCPU})}});
    // The evidence names a process, yet a passed check gives nothing: the status decides, not the
    // presence of evidence.
    expectDrafts(DeviceRules::highCPU(), {"busy but passed",
                                          Results().with(CheckID::processTopCPU, CheckStatus::pass,
                                                         {{u"process"_s, u"kernel_task"_s}}),
                                          {},
                                          {}});
    // `held` is 0 and still expected in the draft, so a zero must be copied like other numbers and
    // not be taken for a missing value.
    expectDrafts(DeviceRules::printQueue(),
                 {"stuck queue",
                  Results().with(CheckID::printQueue, CheckStatus::warn,
                                 {{u"waiting"_s, 6}, {u"held"_s, 0}}),
                  {},
                  {FindingDraft(u"PRINT_QUEUE_STUCK"_s, {{u"waiting"_s, 6}, {u"held"_s, 0}},
                                {CheckID::printQueue})}});
}

TEST(DeviceRules, CrashesFromTheCrashReportCheck)
{
    const QStringList ids = {CheckID::processCrashes};
    // Stands in for the part of the check's evidence that the cases share. The total of 9 crashes
    // is deliberately useless for choosing a code, as the count of the newest app decides that.
    const Evidence common = {{u"crashes"_s, 9}, {u"processes"_s, u"Safari"_s}};
    // Adds keys to a copy of `common`. It serves for inputs and expected evidence alike, so a
    // difference between the two is visible as an extra key.
    const auto with = [&](Evidence extra) {
        Evidence evidence = common;
        evidence.insert(extra);
        return evidence;
    };
    // The expected evidence for the plug-in code. The input of that case also has `other_key`,
    // which must be left out.
    const Evidence plugin = with({{u"latest_app"_s, u"Safari"_s},
                                  {u"latest_app_crashes"_s, 7},
                                  {u"latest_suspect"_s, u"Grammarly"_s},
                                  {u"latest_plugins"_s, u"Grammarly"_s}});
    // The boundary pair: 3 reports of the newest app give `APP_CRASH_REPEATED`, 2 give the general
    // `PROCESS_CRASHED`, with the same total of 9 in both.
    const Evidence three = with({{u"latest_app"_s, u"Safari"_s}, {u"latest_app_crashes"_s, 3}});
    const Evidence two = with({{u"latest_app"_s, u"Safari"_s}, {u"latest_app_crashes"_s, 2}});
    // The text "3" does not count as the number 3, so the case falls back to `PROCESS_CRASHED`,
    // while the text itself is still copied into the evidence.
    const Evidence textual = with({{u"latest_app_crashes"_s, u"3"_s}});
    // The order of the tests inside the rule shows in the first case: 7 crashes would also satisfy
    // the repeat condition, but a suspect wins. A warning without evidence still gives a draft,
    // with empty evidence. In the last case the Mail event is ignored, so crashes are not reported
    // twice from two sources.
    const Case cases[] = {
        {"a suspect image comes first",
         Results().with(CheckID::processCrashes, CheckStatus::warn,
                        with({{u"latest_app"_s, u"Safari"_s},
                              {u"latest_app_crashes"_s, 7},
                              {u"latest_suspect"_s, u"Grammarly"_s},
                              {u"latest_plugins"_s, u"Grammarly"_s},
                              {u"other_key"_s, 1}})),
         {},
         {FindingDraft(u"APP_CRASH_PLUGIN"_s, plugin, ids)}},
        {"three reports of the newest app repeat",
         Results().with(CheckID::processCrashes, CheckStatus::warn, three),
         {},
         {FindingDraft(u"APP_CRASH_REPEATED"_s, three, ids)}},
        {"two do not",
         Results().with(CheckID::processCrashes, CheckStatus::warn, two),
         {},
         {FindingDraft(u"PROCESS_CRASHED"_s, two, ids)}},
        {"a textual count is no count",
         Results().with(CheckID::processCrashes, CheckStatus::warn, textual),
         {},
         {FindingDraft(u"PROCESS_CRASHED"_s, textual, ids)}},
        {"a warning without evidence",
         Results().with(CheckID::processCrashes, CheckStatus::warn),
         {},
         {FindingDraft(u"PROCESS_CRASHED"_s, {}, ids)}},
        {"a warning wins over crash events",
         Results().with(CheckID::processCrashes, CheckStatus::warn, two),
         {event(u"process_crashed"_s, EventSeverity::error, {{u"process_name"_s, u"Mail"_s}})},
         {FindingDraft(u"PROCESS_CRASHED"_s, two, ids)}},
    };
    for (const auto& c : cases) {
        expectDrafts(DeviceRules::crashes(), c);
    }
}

TEST(DeviceRules, CrashesFromEventsWhenTheCheckDidNotWarn)
{
    // Each event has a pid; the name is added only when given, which makes the unnamed crashes
    // some cases need.
    const auto crashed = [](std::optional<QString> name) {
        Metadata metadata = {{u"pid"_s, 42}};
        if (name) {
            metadata.insert(u"process_name"_s, *name);
        }
        return event(u"process_crashed"_s, EventSeverity::error, metadata);
    };
    // Here the name is a number. Such an event counts as a crash but contributes no name.
    const auto numericName =
        event(u"process_crashed"_s, EventSeverity::error, {{u"process_name"_s, 7}});
    // The count covers all crash events, while the names are distinct, sorted and cut to three.
    // Zoom, Safari, Mail, Notes and the numeric one make 5 crashes and "Mail, Notes, Safari"; Zoom
    // falls off the end. With no usable name the `processes` key is absent, not empty. The check
    // ids are empty because the finding rests on events and not on a check.
    const Case cases[] = {
        {"two Mail crashes and one unnamed, after a passing check",
         Results().with(CheckID::processCrashes, CheckStatus::pass, {{u"crashes"_s, 0}}),
         {crashed(u"Mail"_s), crashed(u"Mail"_s), crashed(std::nullopt)},
         {FindingDraft(u"PROCESS_CRASHED"_s, {{u"crashes"_s, 3}, {u"processes"_s, u"Mail"_s}},
                       {})}},
        {"no results at all: three names at most, in order",
         CheckResults(),
         {crashed(u"Zoom"_s), crashed(u"Safari"_s), crashed(u"Mail"_s), crashed(u"Notes"_s),
          numericName},
         {FindingDraft(u"PROCESS_CRASHED"_s,
                       {{u"crashes"_s, 5}, {u"processes"_s, u"Mail, Notes, Safari"_s}}, {})}},
        {"only unnamed crashes",
         Results().with(CheckID::processCrashes, CheckStatus::unknown),
         {crashed(std::nullopt)},
         {FindingDraft(u"PROCESS_CRASHED"_s, {{u"crashes"_s, 1}}, {})}},
        {"events of other kinds",
         CheckResults(),
         {event(u"process_exited"_s, EventSeverity::info, {{u"process_name"_s, u"Mail"_s}})},
         {}},
        {"nothing at all", CheckResults(), {}, {}},
    };
    for (const auto& c : cases) {
        expectDrafts(DeviceRules::crashes(), c);
    }
}

TEST(DeviceRules, RepeatedLogErrorsGroupedByProcess)
{
    const auto errorsOf = [](const QString& process, int times, EventSeverity severity) {
        return repeated(logEntry(process, severity), times);
    };
    // Builds the list of exactly one draft. The rule names a single process even if several reach
    // the limit, and it has no check ids since it reads only events.
    const auto report = [](const QString& process, std::int64_t count) {
        return QList<FindingDraft>{FindingDraft(
            u"LOG_REPEATED_ERRORS"_s, {{u"process"_s, process}, {u"count"_s, count}}, {})};
    };
    // The limit is 5 entries for one process. In the mixed case 2 warnings, 2 critical and 1 error
    // make 5, and the 3 debug entries are not added. Safari with 3 and Mail with 3 make 6 together
    // but report nothing. With Mail at 6 and Safari at 5 only Mail is named, and at 5 each the
    // smaller name wins although Safari's entries come first, so the result does not depend on
    // input order.
    const Case cases[] = {
        {"four errors of one process", {}, errorsOf(u"Mail"_s, 4, EventSeverity::warning), {}},
        {"five errors of one process",
         {},
         errorsOf(u"Mail"_s, 5, EventSeverity::warning),
         report(u"Mail"_s, 5)},
        {"five info entries", {}, errorsOf(u"Mail"_s, 5, EventSeverity::info), {}},
        {"warnings, errors and faults count together",
         {},
         errorsOf(u"Mail"_s, 2, EventSeverity::warning) +
             errorsOf(u"Mail"_s, 2, EventSeverity::critical) +
             errorsOf(u"Mail"_s, 1, EventSeverity::error) +
             errorsOf(u"Mail"_s, 3, EventSeverity::debug),
         report(u"Mail"_s, 5)},
        {"the busiest process wins",
         {},
         errorsOf(u"Safari"_s, 5, EventSeverity::warning) +
             errorsOf(u"Mail"_s, 6, EventSeverity::critical) +
             errorsOf(u"Notes"_s, 4, EventSeverity::warning),
         report(u"Mail"_s, 6)},
        {"errors spread over processes do not add up",
         {},
         errorsOf(u"Safari"_s, 3, EventSeverity::warning) +
             errorsOf(u"Mail"_s, 3, EventSeverity::warning),
         {}},
        {"entries without a process group as unknown",
         {},
         repeated(event(u"log_entry"_s, EventSeverity::warning, {{u"pid"_s, 1}}), 5),
         report(u"unknown"_s, 5)},
        {"other categories are not log entries",
         {},
         repeated(
             event(u"volume_change"_s, EventSeverity::critical, {{u"process"_s, u"coreaudiod"_s}}),
             9),
         {}},
        {"a tie goes to the smaller name, every time",
         {},
         errorsOf(u"Safari"_s, 5, EventSeverity::warning) +
             errorsOf(u"Mail"_s, 5, EventSeverity::warning),
         report(u"Mail"_s, 5)},
        {"check results do not matter", Results().with(CheckID::storageFree, CheckStatus::pass),
         errorsOf(u"Mail"_s, 5, EventSeverity::warning), report(u"Mail"_s, 5)},
    };
    for (const auto& c : cases) {
        expectDrafts(DeviceRules::repeatedLogErrors(), c);
    }
}

TEST(DeviceRules, PrintersReportNoPrintersOrEachKindOfTrouble)
{
    const QStringList ids = {CheckID::printPrinters};
    // Each kind of trouble gives its own draft, and its count moves from the key `offline`,
    // `stopped` or `not_accepting` to `printers`: 1 offline and 2 stopped become two drafts with 1
    // and 2. `reason` goes only with the stopped draft and is left out when the check gave none;
    // `default_affected` is not copied. A count of 0 must be an integer to mean no printers.
    const Case cases[] = {
        {"no printers",
         Results().with(CheckID::printPrinters, CheckStatus::warn, {{u"count"_s, 0}}),
         {},
         {FindingDraft(u"PRINT_NO_PRINTERS"_s, {}, ids)}},
        {"a count of 0.0 is not the integer 0",
         Results().with(CheckID::printPrinters, CheckStatus::warn, {{u"count"_s, 0.0}}),
         {},
         {}},
        {"offline and stopped with a reason",
         Results().with(CheckID::printPrinters, CheckStatus::fail,
                        {{u"count"_s, 3},
                         {u"offline"_s, 1},
                         {u"stopped"_s, 2},
                         {u"reason"_s, u"media-jam"_s},
                         {u"default_affected"_s, true}}),
         {},
         {FindingDraft(u"PRINT_OFFLINE"_s, {{u"printers"_s, 1}}, ids),
          FindingDraft(u"PRINT_STOPPED"_s, {{u"printers"_s, 2}, {u"reason"_s, u"media-jam"_s}},
                       ids)}},
        {"stopped without a reason, and not accepting",
         Results().with(CheckID::printPrinters, CheckStatus::fail,
                        {{u"count"_s, 2}, {u"stopped"_s, 1}, {u"not_accepting"_s, 2}}),
         {},
         {FindingDraft(u"PRINT_STOPPED"_s, {{u"printers"_s, 1}}, ids),
          FindingDraft(u"PRINT_NOT_ACCEPTING"_s, {{u"printers"_s, 2}}, ids)}},
        {"all ready",
         Results().with(CheckID::printPrinters, CheckStatus::pass, {{u"count"_s, 2}}),
         {},
         {}},
        {"not run", Results().with(CheckID::printQueue, CheckStatus::warn), {}, {}},
    };
    for (const auto& c : cases) {
        expectDrafts(DeviceRules::printers(), c);
    }
}

TEST(DeviceRules, PrintOKUnlessTheQueueWarned)
{
    // The three rules run together because `PRINT_OK` has to stay silent when the queue rule
    // speaks; run alone, a contradiction between them would go unnoticed.
    const QList<DiagnosticRule> rules = {DeviceRules::printers(), DeviceRules::printQueue(),
                                         DeviceRules::printOK()};
    // Printers that pass are the precondition of `PRINT_OK`. Each case but the last builds on this
    // and varies only the queue result.
    const auto printersPass =
        Results().with(CheckID::printPrinters, CheckStatus::pass, {{u"count"_s, 2}});
    // Both check ids are expected even when the queue has no result, so the ids are fixed and not
    // gathered from the checks that ran.
    const auto ok = FindingDraft(u"PRINT_OK"_s, {{u"count"_s, 2}},
                                 {CheckID::printPrinters, CheckID::printQueue});
    struct PrintCase
    {
        const char* name;
        CheckResults results;
        QList<FindingDraft> expected;
    };
    // Only a queue warning holds `PRINT_OK` back. A failed, unknown or missing queue result leaves
    // it in place and gives no stuck queue either. When the printers are unknown, nothing is said
    // at all.
    const PrintCase cases[] = {
        {"queue stuck",
         printersPass.with(CheckID::printQueue, CheckStatus::warn,
                           {{u"waiting"_s, 5}, {u"held"_s, 0}}),
         {FindingDraft(u"PRINT_QUEUE_STUCK"_s, {{u"waiting"_s, 5}, {u"held"_s, 0}},
                       {CheckID::printQueue})}},
        {"queue timed out", printersPass.with(CheckID::printQueue, CheckStatus::unknown), {ok}},
        {"queue failed", printersPass.with(CheckID::printQueue, CheckStatus::fail), {ok}},
        {"no queue result", printersPass, {ok}},
        {"printers unknown", Results().with(CheckID::printPrinters, CheckStatus::unknown), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(DiagnosticRule::evaluateAll(rules, c.results, {})),
                  describe(c.expected));
    }
}

TEST(DeviceRules, AudioReportsMuteQuietExternalAndOK)
{
    const QStringList ids = {CheckID::audioOutput};
    // After a warning, mute is looked at first: muted at volume 0 gives `AUDIO_MUTED` alone. Any
    // other warning gives `AUDIO_VOLUME_ZERO`, so 3 percent is reported, and so is a result with
    // no volume. The text "true" is not a mute. After a pass, `AUDIO_OK` is always among the
    // drafts and an external transport such as USB adds a second one before it; a missing
    // transport does not. Neither `muted` nor `has_output` is copied.
    const Case cases[] = {
        {"muted at zero: muted only",
         Results().with(CheckID::audioOutput, CheckStatus::warn,
                        {{u"has_output"_s, true},
                         {u"transport"_s, u"built-in"_s},
                         {u"muted"_s, true},
                         {u"volume_pct"_s, 0}}),
         {},
         {FindingDraft(u"AUDIO_MUTED"_s, {{u"transport"_s, u"built-in"_s}, {u"volume_pct"_s, 0}},
                       ids)}},
        {"quiet, not muted",
         Results().with(
             CheckID::audioOutput, CheckStatus::warn,
             {{u"transport"_s, u"built-in"_s}, {u"muted"_s, false}, {u"volume_pct"_s, 3}}),
         {},
         {FindingDraft(u"AUDIO_VOLUME_ZERO"_s,
                       {{u"transport"_s, u"built-in"_s}, {u"volume_pct"_s, 3}}, ids)}},
        {"a textual mute is no mute",
         Results().with(CheckID::audioOutput, CheckStatus::warn,
                        {{u"transport"_s, u"built-in"_s}, {u"muted"_s, u"true"_s}}),
         {},
         {FindingDraft(u"AUDIO_VOLUME_ZERO"_s, {{u"transport"_s, u"built-in"_s}}, ids)}},
        {"over USB",
         Results().with(CheckID::audioOutput, CheckStatus::pass,
                        {{u"transport"_s, u"usb"_s}, {u"muted"_s, false}, {u"volume_pct"_s, 50}}),
         {},
         {FindingDraft(u"AUDIO_OUTPUT_EXTERNAL"_s,
                       {{u"transport"_s, u"usb"_s}, {u"volume_pct"_s, 50}}, ids),
          FindingDraft(u"AUDIO_OK"_s, {{u"transport"_s, u"usb"_s}, {u"volume_pct"_s, 50}}, ids)}},
        {"an unreadable volume: OK without a volume",
         Results().with(CheckID::audioOutput, CheckStatus::pass,
                        {{u"transport"_s, u"built-in"_s}, {u"muted"_s, false}}),
         {},
         {FindingDraft(u"AUDIO_OK"_s, {{u"transport"_s, u"built-in"_s}}, ids)}},
        {"no transport written is not external",
         Results().with(CheckID::audioOutput, CheckStatus::pass, {{u"muted"_s, false}}),
         {},
         {FindingDraft(u"AUDIO_OK"_s, {}, ids)}},
        {"no output",
         Results().with(CheckID::audioOutput, CheckStatus::fail, {{u"has_output"_s, false}}),
         {},
         {FindingDraft(u"AUDIO_NO_OUTPUT"_s, {}, ids)}},
        {"unknown", Results().with(CheckID::audioOutput, CheckStatus::unknown), {}, {}},
        {"skipped", Results().with(CheckID::audioOutput, CheckStatus::skipped), {}, {}},
        {"not run", CheckResults(), {}, {}},
    };
    for (const auto& c : cases) {
        expectDrafts(DeviceRules::audio(), c);
    }
}

TEST(DeviceRules, BluetoothAudioComparesWithWhereSoundGoes)
{
    // Bluetooth passes with one of two paired devices connected. Whether that is a finding depends
    // on the audio check that the cases add to it.
    const auto connected = Results().with(CheckID::bluetoothAudio, CheckStatus::pass,
                                          {{u"paired_audio"_s, 2}, {u"connected_audio"_s, 1}});
    // The mismatch needs both checks, so its draft lists both ids, and the audio check's
    // `transport` appears as `current_output`. If that check was not run, or its transport is the
    // number 1 and not a string, the rule cannot tell where sound goes and stays silent. The other
    // code needs only the Bluetooth warning and copies `paired_audio` without the 0 connected.
    const Case cases[] = {
        {"paired, none connected",
         Results().with(CheckID::bluetoothAudio, CheckStatus::warn,
                        {{u"paired_audio"_s, 2}, {u"connected_audio"_s, 0}}),
         {},
         {FindingDraft(u"BT_AUDIO_NOT_CONNECTED"_s, {{u"paired_audio"_s, 2}},
                       {CheckID::bluetoothAudio})}},
        {"connected while sound goes to the built-in speakers",
         connected.with(CheckID::audioOutput, CheckStatus::pass, {{u"transport"_s, u"built-in"_s}}),
         {},
         {FindingDraft(u"BT_AUDIO_CONNECTED_NOT_OUTPUT"_s,
                       {{u"connected_audio"_s, 1}, {u"current_output"_s, u"built-in"_s}},
                       {CheckID::bluetoothAudio, CheckID::audioOutput})}},
        {"connected and sound over Bluetooth",
         connected.with(CheckID::audioOutput, CheckStatus::pass,
                        {{u"transport"_s, u"bluetooth"_s}}),
         {},
         {}},
        {"connected, sound check not run", connected, {}, {}},
        {"connected, transport not a string",
         connected.with(CheckID::audioOutput, CheckStatus::pass, {{u"transport"_s, 1}}),
         {},
         {}},
        {"skipped", Results().with(CheckID::bluetoothAudio, CheckStatus::skipped), {}, {}},
        {"not run",
         Results().with(CheckID::audioOutput, CheckStatus::pass, {{u"transport"_s, u"built-in"_s}}),
         {},
         {}},
    };
    for (const auto& c : cases) {
        expectDrafts(DeviceRules::bluetoothAudio(), c);
    }
}

} // namespace
} // namespace olvane
