// The fix controls' texts and buttons for every phase, and the failure sentences.
#include "app/compliancescreens/FixControlsModel.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace Qt::StringLiterals;

namespace {

// Builds a fix with fixed ids and summary, leaving only what the tests vary. The last two
// arguments are both bools: the first says the person makes the change, the second that a restart
// is needed.
ComplianceFix offer(QString mode, QString status, bool needsUser = false, bool reboot = false)
{
    ComplianceFix fix;
    fix.fix_id = u"fix-1"_s;
    fix.control_id = u"ctl-1"_s;
    fix.mode = std::move(mode);
    fix.control_status = std::move(status);
    fix.needs_user = needsUser;
    fix.requires_reboot = reboot;
    fix.user_summary = u"Turns the firewall on."_s;
    return fix;
}

// The true in the middle marks the button as the primary one; ghost() differs only in that flag.
FixButton primary(const char* label, FixAction action)
{
    return {QString::fromUtf8(label), true, action};
}

FixButton ghost(const char* label, FixAction action)
{
    return {QString::fromUtf8(label), false, action};
}

// A table of phases against the complete expected model. Since whole models are compared, an extra
// button or a changed flag fails a case as surely as a wrong text.
TEST(FixControlsModel, EachPhaseShowsItsTextAndButtons)
{
    // The status is pass although the fix is automatic: the idle text for automatic fixes must not
    // depend on the status.
    const ComplianceFix autoFix = offer(u"auto_fix"_s, u"pass"_s);
    const ComplianceFix selfServe = offer(u"self_serve"_s, u"fail"_s);
    // The false means the reason allows no retry, so the failed case that uses it offers Ask
    // Kestrel and no Try again.
    const QHash<QString, FixReasons::Reason> reasons{
        {u"managed"_s, {u"Your organisation manages this setting."_s, false}}};
    // The reason is the stored failure reason's key, looked up in the reasons above; an empty one
    // leaves the sentence to the phase and its code.
    struct Case
    {
        const char* name;
        ComplianceFix fix;
        FixPhase phase;
        std::optional<QString> reason;
        FixControlsModel expected;
    };
    // While idle, a self-serve fix gets a button for fail or warning and nothing for pass. Which
    // button depends on needs_user: false gives Fix it with a confirmation, true gives Show me how
    // with the guide. In the expected models the first flag is true for starting, fixing and
    // checking, and the last field carries a failure code in the two cases that offer Ask Kestrel.
    const Case cases[] = {
        {"automatic fix, whatever its status",
         autoFix,
         FixPhase::idle(),
         {},
         {u"Olvane fixes this automatically."_s, false, {}, false, {}}},
        {"self-serve the platform runs",
         selfServe,
         FixPhase::idle(),
         {},
         {{}, false, {primary("Fix it", FixAction::confirm)}, false, {}}},
        {"self-serve the person makes, warning",
         offer(u"self_serve"_s, u"warning"_s, true),
         FixPhase::idle(),
         {},
         {{}, false, {primary("Show me how", FixAction::guide)}, false, {}}},
        {"self-serve already passing", offer(u"self_serve"_s, u"pass"_s), FixPhase::idle(), {}, {}},
        {"unknown mode", offer(u"later"_s, u"fail"_s), FixPhase::idle(), {}, {}},
        {"starting", selfServe, FixPhase::starting(), {}, {kFixingText, true, {}, false, {}}},
        {"fixing, any status",
         selfServe,
         FixPhase::fixing(FixStatus::script_done),
         {},
         {kFixingText, true, {ghost("Stop", FixAction::stop)}, false, {}}},
        {"given up",
         selfServe,
         FixPhase::slow(),
         {},
         {kSlowText, false, {ghost("Check again", FixAction::checkAgain)}, false, {}}},
        {"waits for a restart",
         selfServe,
         FixPhase::needsRestart(false),
         {},
         {u"Fixed once this computer restarts."_s,
          false,
          {primary("Restart now", FixAction::restartNow), ghost("Later", FixAction::restartLater)},
          true,
          {}}},
        {"restart put off",
         selfServe,
         FixPhase::needsRestart(true),
         {},
         {u"Restart this computer to finish. We'll remind you later."_s,
          false,
          {primary("Restart now", FixAction::restartNow)},
          true,
          {}}},
        {"the restart request failed",
         selfServe,
         FixPhase::needsRestart(true, u"This computer couldn't be restarted: Not allowed."_s),
         {},
         {u"This computer couldn't be restarted: Not allowed."_s,
          false,
          {primary("Restart now", FixAction::restartNow)},
          true,
          {}}},
        {"fixed", selfServe, FixPhase::fixed(), {}, {u"Fixed."_s, false, {}, false, {}}},
        {"checking",
         selfServe,
         FixPhase::checking(),
         {},
         {u"Checking\u2026"_s, true, {}, false, {}}},
        {"still failing",
         selfServe,
         FixPhase::stillFailing(),
         {},
         {u"It's still not on. Try the steps again, or ask Kestrel."_s,
          false,
          {primary("Show me how", FixAction::guide), ghost("Ask Kestrel", FixAction::askKestrel)},
          true,
          u"still_failing"_s}},
        {"failed with a catalogue reason that allows no retry",
         selfServe,
         FixPhase::failed(u"script_failed"_s),
         u"managed"_s,
         {u"Your organisation manages this setting."_s,
          false,
          {ghost("Ask Kestrel", FixAction::askKestrel)},
          true,
          u"script_failed"_s}},
        {"refused while signed out",
         selfServe,
         FixPhase::refused(u"signed_out"_s),
         {},
         {u"Sign in to Olvane again, then try again."_s,
          false,
          {primary("Try again", FixAction::requestAgain)},
          true,
          {}}},
        {"not checked: the re-check's sentence follows with one space",
         selfServe,
         FixPhase::notChecked(u"The Olvane background agent isn't running."_s),
         {},
         {u"Couldn't check it. The Olvane background agent isn't running."_s,
          false,
          {primary("Try again", FixAction::recheckAgain)},
          false,
          {}}},
        {"stopped waiting",
         selfServe,
         FixPhase::stoppedWaiting(),
         {},
         {u"Stopped waiting. The fix may still finish on this computer, and the result will show "
          u"here."_s,
          false,
          {ghost("Keep waiting", FixAction::keepWaiting)},
          false,
          {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same reasons are passed for every case, so the cases without a reason also show that
        // a filled catalogue alone changes nothing.
        EXPECT_EQ(fixControlsModel(c.fix, c.phase, c.reason, reasons), c.expected);
    }
}

// Checks the failure sentence on its own, with the two flags that decide whether Try again and Ask
// Kestrel are offered.
TEST(FailureSentence, EveryCodeHasItsSentenceAndButtons)
{
    const QHash<QString, FixReasons::Reason> catalogue{
        {u"managed"_s, {u"Managed by your organisation."_s, false}}};
    // Both the reason and the catalogue vary by case, so a missing reason, an unknown one and an
    // empty catalogue can be told apart.
    struct Case
    {
        const char* name;
        QString code;
        bool reboot;
        std::optional<QString> reason;
        QHash<QString, FixReasons::Reason> reasons;
        FailureSentence expected;
    };
    // Shared by the cases that must fall back to the code's own sentence: a reason that can't be
    // found gives the same result as no reason.
    const QString didNotFinish = u"This didn't finish."_s;
    // A reason found in the catalogue replaces the sentence and the flags of the code. Alone,
    // rate_limited allows a retry and no Ask Kestrel; with the managed reason it is the other way
    // round. For timed_out the restart flag decides whether the sentence names the 15 minutes.
    // Codes are matched exactly, so Rate_Limited gets the general "Didn't work." with both
    // buttons, as http_502, bad_reply and not_found do.
    const Case cases[] = {
        {"reason in the catalogue",
         u"script_failed"_s,
         false,
         u"managed"_s,
         catalogue,
         {u"Managed by your organisation."_s, false, true}},
        {"reason wins over the code",
         u"rate_limited"_s,
         false,
         u"managed"_s,
         catalogue,
         {u"Managed by your organisation."_s, false, true}},
        {"reason not in the catalogue",
         u"script_failed"_s,
         false,
         u"other"_s,
         catalogue,
         {didNotFinish, true, true}},
        {"reason with an empty catalogue",
         u"script_failed"_s,
         false,
         u"managed"_s,
         {},
         {didNotFinish, true, true}},
        {"script failed", u"script_failed"_s, false, {}, {}, {didNotFinish, true, true}},
        {"timed out, restart",
         u"timed_out"_s,
         true,
         {},
         {},
         {u"This didn't finish: this computer didn't report back in time."_s, true, true}},
        {"timed out",
         u"timed_out"_s,
         false,
         {},
         {},
         {u"This didn't finish: this computer didn't report back within 15 minutes."_s, true,
          true}},
        {"still failing",
         u"still_failing"_s,
         false,
         {},
         {},
         {u"That didn't fix it."_s, false, true}},
        {"offline",
         u"device_offline"_s,
         false,
         {},
         {},
         {u"Olvane can't reach this computer to fix it right now."_s, true, false}},
        {"not connected",
         u"not_connected"_s,
         false,
         {},
         {},
         {u"This computer isn't set up for fixes yet."_s, false, true}},
        {"level error",
         u"level_error"_s,
         false,
         {},
         {},
         {u"Couldn't start the fix. Try again in a few minutes."_s, true, false}},
        {"level unavailable",
         u"level_unavailable"_s,
         false,
         {},
         {},
         {u"Couldn't start the fix. Try again in a few minutes."_s, true, false}},
        {"rate limited",
         u"rate_limited"_s,
         false,
         {},
         {},
         {u"Too many fixes at once. Try again in a few minutes."_s, true, false}},
        {"letter case counts", u"Rate_Limited"_s, false, {}, {}, {u"Didn't work."_s, true, true}},
        {"unknown fix",
         u"unknown_fix"_s,
         false,
         {},
         {},
         {u"This fix isn't available."_s, false, true}},
        {"unreachable",
         u"unreachable"_s,
         false,
         {},
         {},
         {u"Couldn't reach Olvane. Check your connection."_s, true, false}},
        {"server error",
         u"server_error"_s,
         false,
         {},
         {},
         {u"Couldn't reach Olvane. Check your connection."_s, true, false}},
        {"signed out",
         u"signed_out"_s,
         false,
         {},
         {},
         {u"Sign in to Olvane again, then try again."_s, true, false}},
        {"not configured",
         u"not_configured"_s,
         false,
         {},
         {},
         {u"Olvane isn't set up to fix things on this computer."_s, false, true}},
        {"an HTTP status", u"http_502"_s, false, {}, {}, {u"Didn't work."_s, true, true}},
        {"a bad reply", u"bad_reply"_s, false, {}, {}, {u"Didn't work."_s, true, true}},
        {"not found", u"not_found"_s, false, {}, {}, {u"Didn't work."_s, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureSentence got = failureSentence(c.code, c.reboot, c.reason, c.reasons);
        EXPECT_EQ(got, c.expected);
        // Holds for every case whatever its text: a failure must leave the person at least one way
        // forward. A new code with both flags false would fail here.
        EXPECT_TRUE(got.tryAgain || got.askKestrel);
    }
}

// A fix that needs a restart gets a second sentence after its own summary, joined by one space;
// without the flag the summary stands alone.
TEST(FixControlsModel, TheConfirmationNamesTheRestart)
{
    EXPECT_EQ(confirmationMessage(offer(u"self_serve"_s, u"fail"_s)), u"Turns the firewall on."_s);
    EXPECT_EQ(confirmationMessage(offer(u"self_serve"_s, u"fail"_s, false, true)),
              u"Turns the firewall on. This computer needs a restart to finish."_s);
}

} // namespace
