// The fix controls' texts and buttons by phase, and the failure sentences.
#include "app/compliancescreens/FixControlsModel.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Works out the text, spinner and buttons of a fix row purely from its arguments.
// fixControlsModel() switches on the phase and fills most models directly; the failed and refused
// phases go through failureSentence(), which picks the wording and the permitted buttons, and then
// failureModel(), which builds the result. No state is kept between calls, so the same input gives
// the same model and a caller can compare two of them to see whether a redraw is needed.
const QString kDidNotFinish = u"This didn't finish."_s;

FixButton primary(const QString& label, FixAction action)
{
    return {label, true, action};
}

FixButton ghost(const QString& label, FixAction action)
{
    return {label, false, action};
}

/// The failed and refused phases: the sentence with the buttons it allows, side by side.
FixControlsModel failureModel(const QString& code, const FailureSentence& failure)
{
    // The ask code is set only together with the Ask Kestrel button. For example, "unknown_fix"
    // gives that button and the code "unknown_fix", while "device_offline" gives Try again alone
    // and leaves the code unset.
    FixControlsModel model;
    model.text = failure.sentence;
    model.buttonRow = true;
    if (failure.tryAgain) {
        model.buttons.append(primary(u"Try again"_s, FixAction::requestAgain));
    }
    if (failure.askKestrel) {
        model.buttons.append(ghost(u"Ask Kestrel"_s, FixAction::askKestrel));
        model.askCode = code;
    }
    return model;
}

} // namespace

FailureSentence failureSentence(const QString& code, bool requiresReboot,
                                const std::optional<QString>& reasonKey,
                                const QHash<QString, FixReasons::Reason>& reasons)
{
    // A reason key outranks the code: "timed_out" with a key found in the catalogue shows the
    // catalogue's words, not the timeout sentence. A key the catalogue lacks falls back to the
    // general sentence with both buttons, and the code is still not looked at.
    if (reasonKey) {
        const auto found = reasons.constFind(*reasonKey);
        if (found != reasons.cend()) {
            return {found->words, found->tryAgain, true};
        }
        return {kDidNotFinish, true, true};
    }
    if (code == u"script_failed"_s) {
        return {kDidNotFinish, true, true};
    }
    if (code == u"timed_out"_s) {
        // The 15 minutes are named only for a fix that needs no restart; both wordings offer both
        // buttons.
        return {requiresReboot
                    ? u"This didn't finish: this computer didn't report back in time."_s
                    : u"This didn't finish: this computer didn't report back within 15 minutes."_s,
                true, true};
    }
    // From this code down to "not_configured" each one offers a single button: Try again where
    // another attempt may succeed, Ask Kestrel where repeating the request is not offered.
    if (code == u"still_failing"_s) {
        return {u"That didn't fix it."_s, false, true};
    }
    if (code == u"device_offline"_s) {
        return {u"Olvane can't reach this computer to fix it right now."_s, true, false};
    }
    if (code == u"not_connected"_s) {
        return {u"This computer isn't set up for fixes yet."_s, false, true};
    }
    if (code == u"level_unavailable"_s || code == u"level_error"_s) {
        return {u"Couldn't start the fix. Try again in a few minutes."_s, true, false};
    }
    if (code == u"rate_limited"_s) {
        return {u"Too many fixes at once. Try again in a few minutes."_s, true, false};
    }
    if (code == u"unknown_fix"_s) {
        return {u"This fix isn't available."_s, false, true};
    }
    if (code == u"unreachable"_s || code == u"server_error"_s) {
        return {u"Couldn't reach Olvane. Check your connection."_s, true, false};
    }
    if (code == u"signed_out"_s) {
        return {u"Sign in to Olvane again, then try again."_s, true, false};
    }
    if (code == u"not_configured"_s) {
        return {u"Olvane isn't set up to fix things on this computer."_s, false, true};
    }
    // Reached by an empty or unlisted code, so a code added elsewhere still gets a sentence and
    // both buttons until it has a case above.
    return {u"Didn't work."_s, true, true};
}

FixControlsModel fixControlsModel(const ComplianceFix& fix, const FixPhase& phase,
                                  const std::optional<QString>& failureReason,
                                  const QHash<QString, FixReasons::Reason>& reasons)
{
    FixControlsModel model;
    switch (phase.kind) {
    case FixPhase::Kind::idle:
        // An auto_fix control shows its text whatever its status. A self_serve one gets a button
        // only on "fail" or "warning": with needs_user set it opens the guide, otherwise the
        // confirmation. Anything else leaves the model empty, which hides the controls.
        if (fix.mode == u"auto_fix"_s) {
            model.text = u"Olvane fixes this automatically."_s;
        } else if (fix.mode == u"self_serve"_s &&
                   (fix.control_status == u"fail"_s || fix.control_status == u"warning"_s)) {
            model.buttons.append(fix.needs_user ? primary(u"Show me how"_s, FixAction::guide)
                                                : primary(u"Fix it"_s, FixAction::confirm));
        }
        break;
    case FixPhase::Kind::starting:
        model.text = kFixingText;
        model.spinner = true;
        break;
    // Same text and spinner as the starting phase; Stop is offered only from here on.
    case FixPhase::Kind::fixing:
        model.text = kFixingText;
        model.spinner = true;
        model.buttons.append(ghost(u"Stop"_s, FixAction::stop));
        break;
    case FixPhase::Kind::slow:
        model.text = kSlowText;
        model.buttons.append(ghost(u"Check again"_s, FixAction::checkAgain));
        break;
    // Restart now is offered in every case, and Later only while the restart has not been
    // deferred. The phase's own text replaces the built-in wording when there is one. With empty
    // text and deferred set, the row shows the reminder sentence and Restart now alone.
    case FixPhase::Kind::needsRestart:
        model.buttonRow = true;
        model.buttons.append(primary(u"Restart now"_s, FixAction::restartNow));
        if (!phase.text.isEmpty()) {
            model.text = phase.text;
            if (!phase.deferred) {
                model.buttons.append(ghost(u"Later"_s, FixAction::restartLater));
            }
        } else if (phase.deferred) {
            model.text = u"Restart this computer to finish. We'll remind you later."_s;
        } else {
            model.text = u"Fixed once this computer restarts."_s;
            model.buttons.append(ghost(u"Later"_s, FixAction::restartLater));
        }
        break;
    case FixPhase::Kind::fixed:
        model.text = u"Fixed."_s;
        break;
    case FixPhase::Kind::checking:
        model.text = u"Checking\u2026"_s;
        model.spinner = true;
        break;
    case FixPhase::Kind::stillFailing:
        model.text = u"It's still not on. Try the steps again, or ask Kestrel."_s;
        model.buttonRow = true;
        model.buttons = {primary(u"Show me how"_s, FixAction::guide),
                         ghost(u"Ask Kestrel"_s, FixAction::askKestrel)};
        // This phase bypasses failureModel(), so the code is set here; without it
        // ComplianceFixControls::trigger() would ignore the Ask Kestrel click.
        model.askCode = u"still_failing"_s;
        break;
    case FixPhase::Kind::failed:
        return failureModel(
            phase.text, failureSentence(phase.text, fix.requires_reboot, failureReason, reasons));
    // No reason key is passed, so the sentence rests on the code alone: a refusal with
    // "rate_limited" shows the too-many-fixes sentence and only Try again.
    case FixPhase::Kind::refused:
        return failureModel(
            phase.text, failureSentence(phase.text, fix.requires_reboot, std::nullopt, reasons));
    // The phase's text completes the sentence after the prefix. Try again here repeats the check
    // through recheckAgain and does not request the fix anew, unlike the same label in
    // failureModel().
    case FixPhase::Kind::notChecked:
        model.text = u"Couldn't check it. "_s + phase.text;
        model.buttons.append(primary(u"Try again"_s, FixAction::recheckAgain));
        break;
    case FixPhase::Kind::stoppedWaiting:
        model.text = u"Stopped waiting. The fix may still finish on this computer, and the result "
                     u"will show here."_s;
        model.buttons.append(ghost(u"Keep waiting"_s, FixAction::keepWaiting));
        break;
    }
    return model;
}

QString confirmationMessage(const ComplianceFix& fix)
{
    // The added sentence starts with a space and follows the summary directly, so the summary has
    // to bring its own full stop: "Turns on the firewall." becomes "Turns on the firewall. This
    // computer needs a restart to finish."
    if (fix.requires_reboot) {
        return fix.user_summary + u" This computer needs a restart to finish."_s;
    }
    return fix.user_summary;
}

} // namespace olvane
