// AlertRules: what the inbox shows of one notification: its category's label, symbol and tone,
// the card's and the detail's contents, and the open button's help text.
#include "app/admin/AlertRules.h"

#include "app/platform/PlatformDates.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The web app's host when neither the address nor the settings name one.
const QString kWebAppHostFallback = u"app.olvane.com"_s;

// Absent and empty count the same, so an alert whose body is "" gets no body in either model.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

// Works character by character on a copy, so runs of spaces stay as they are, and only whitespace
// starts a new word: "sign-in  REQUEST" becomes "Sign-in  Request".
QString capitalisedWords(const QString& text)
{
    QString out = text;
    bool wordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        out[i] = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return out;
}

QString categoryLabel(const PlatformNotification& alert)
{
    const QString& category = alert.category;
    if (category == u"approval"_s) {
        return u"Approval"_s;
    }
    if (category == u"device"_s) {
        return u"Device"_s;
    }
    if (category == u"message"_s) {
        return u"Message"_s;
    }
    if (category == u"chat"_s) {
        return u"Chat"_s;
    }
    if (category == u"system"_s) {
        return u"System"_s;
    }
    // The matches above are exact, so a category stored as "Device" misses them and still comes
    // out as "Device" here. An empty category gives an empty label.
    return capitalisedWords(category);
}

QString categorySymbol(const PlatformNotification& alert)
{
    // Asked before the category, so an alert that needs an approval keeps the clock whatever its
    // category and whatever became of the approval.
    if (alert.requiresApproval) {
        return u"clock"_s;
    }
    if (alert.category == u"device"_s) {
        return u"laptopcomputer"_s;
    }
    if (alert.category == u"message"_s) {
        return u"bubble.left"_s;
    }
    if (alert.category == u"system"_s) {
        return u"gearshape"_s;
    }
    // "chat" ends here too, and so does "approval" when the alert itself asks for no approval.
    return u"bell"_s;
}

OVNTone alertTone(const PlatformNotification& alert)
{
    const std::optional<ApprovalState> state = alert.approvalState();
    // The category counts only while there is no approval state: a device alert is warn without
    // one, but ok once it is approved.
    if (!state) {
        return alert.category == u"device"_s ? OVNTone::warn : OVNTone::neutral;
    }
    switch (*state) {
    case ApprovalState::awaiting:
    case ApprovalState::awaitingOnRequest:
        return OVNTone::coral;
    case ApprovalState::approved:
        return OVNTone::ok;
    case ApprovalState::declined:
    case ApprovalState::withdrawn:
    case ApprovalState::lapsed:
        break;
    }
    return OVNTone::neutral;
}

QString approvalActionText(const QString& action)
{
    QString spaced = action;
    // Has to come before the capitalising, since an underscore does not start a word:
    // "onboard_user" becomes "onboard user" and then "Onboard User". The other way round would end
    // as "Onboard user".
    spaced.replace(u'_', u' ');
    return capitalisedWords(spaced);
}

QString webHost(const QUrl& address, const std::optional<QUrl>& webBase)
{
    const QString own = address.host().toLower();
    if (!own.isEmpty()) {
        return own;
    }
    // A relative address has no host of its own and takes the base's. A base without a host counts
    // as no base, so the result is never empty.
    if (webBase && !webBase->host().isEmpty()) {
        return webBase->host().toLower();
    }
    return kWebAppHostFallback;
}

QString openHelp(const NotificationDestination::Value& destination,
                 const std::optional<QUrl>& webBase)
{
    using D = NotificationDestination;
    if (std::holds_alternative<D::LiveChat>(destination)) {
        return u"Open this chat"_s;
    }
    if (std::holds_alternative<D::FleetDevice>(destination) ||
        std::holds_alternative<D::FleetEnrolment>(destination)) {
        return u"Open this device in All devices"_s;
    }
    if (std::holds_alternative<D::Person>(destination)) {
        return u"Open this person in Users"_s;
    }
    if (const auto* web = std::get_if<D::Web>(&destination)) {
        return u"Opens "_s + webHost(web->address, webBase) + u" in your browser"_s;
    }
    if (std::holds_alternative<D::ThisDevice>(destination)) {
        return u"Open This device"_s;
    }
    // A destination of None ends here, with no help text.
    return QString();
}

QString plainToolTip(const QString& text)
{
    // Empty stays empty, because the wrapped paragraph would no longer be empty and Qt would put
    // up a blank tip. For other text, pre-wrap keeps the line breaks and runs of spaces that rich
    // text would collapse.
    if (text.isEmpty()) {
        return QString();
    }
    // Qt shows a tooltip that looks like markup as rich text: spell every character out.
    return u"<p style=\"white-space:pre-wrap\">"_s + text.toHtmlEscaped() + u"</p>"_s;
}

AlertCardModel alertCardModel(const PlatformNotification& alert, bool isSelected,
                              const Clock& clock)
{
    AlertCardModel card;
    // Reads the status itself and not approvalState(), so the strip needs exactly "pending" while
    // the tone and the badge follow the state.
    card.showsStrip = alert.requiresApproval && alert.approvalStatus == u"pending"_s;
    card.tone = alertTone(alert);
    card.symbol = categorySymbol(alert);
    card.subject = alert.subject;
    card.time = relativeTimeText(alert.createdAt, clock);
    if (hasText(alert.body)) {
        card.body = alert.body;
    }
    card.category = categoryLabel(alert);
    card.badge = approvalStateLabel(alert.approvalState());
    card.showsUnreadDot = alert.isUnread();
    card.isSelected = isSelected;
    return card;
}

AlertDetailModel alertDetailModel(const PlatformNotification& alert,
                                  const AlertDetailInputs& inputs, const Clock& clock)
{
    using D = NotificationDestination;
    AlertDetailModel detail;
    detail.eyebrow = categoryLabel(alert);
    detail.subject = alert.subject;
    if (hasText(alert.body)) {
        detail.body = alert.body;
    }

    const bool none = std::holds_alternative<D::None>(inputs.destination);
    // None hides the button only once it is final. While the lists are still loading, None may yet
    // turn into a real destination, so the button shows with the plain help text "Open".
    detail.showsOpen = !(none && inputs.settled);
    if (detail.showsOpen) {
        detail.openToolTip =
            inputs.settled ? openHelp(inputs.destination, inputs.webBase) : u"Open"_s;
        // The host is named only for a settled destination, since an unsettled one may still
        // change to another place.
        if (const auto* web = std::get_if<D::Web>(&inputs.destination); web && inputs.settled) {
            detail.openCaption = u"Opens "_s + webHost(web->address, inputs.webBase);
        }
    }

    // Without an approval the model ends here: payNext, decisionError and the button fields keep
    // their defaults even where the inputs carry values.
    if (!alert.requiresApproval) {
        return detail;
    }
    detail.showsApproval = true;
    const std::optional<ApprovalStateLabel> stateLabel = approvalStateLabel(alert.approvalState());
    detail.facts.push_back(
        {u"Received"_s, relativeTimeText(alert.createdAt, clock), std::nullopt, true});
    if (alert.requesterName || alert.requesterEmail) {
        detail.facts.push_back({u"From"_s,
                                alert.requesterName ? *alert.requesterName : *alert.requesterEmail,
                                std::nullopt, true});
    }
    if (alert.approvalAction) {
        detail.facts.push_back(
            {u"Action"_s, approvalActionText(*alert.approvalAction), std::nullopt, true});
    }
    if (stateLabel) {
        // The badge stands in for the value, and this row goes without a hairline because it is
        // the last one.
        detail.facts.push_back({u"Status"_s, QString(), stateLabel, false});
    }

    detail.payNext = inputs.payNext;
    // Buttons and outcome exclude each other. Someone who can decide gets the buttons and a note;
    // anyone else gets the state as a badge, with the hint or the decider where they apply.
    if (inputs.canDecide) {
        detail.showsButtons = true;
        detail.buttonsBusy = inputs.deciding;
        detail.buttonsNote = inputs.deciding ? kDecidingNote : kDecideNote;
    } else {
        detail.outcomeBadge = stateLabel;
        if (alert.approvalState() == ApprovalState::awaitingOnRequest) {
            detail.onRequestNote = kOnRequestNote;
        }
        // Needs both a time and someone to name, the name going before the email; if either is
        // missing the line is left out.
        if (alert.decidedAt && (alert.decidedByName || alert.decidedByEmail)) {
            detail.decidedBy =
                u"Decided by "_s +
                (alert.decidedByName ? *alert.decidedByName : *alert.decidedByEmail) + u", "_s +
                relativeTimeText(*alert.decidedAt, clock);
        }
    }
    // Set outside both branches, so the error of a failed decision still shows after a refresh has
    // taken the buttons away.
    detail.decisionError = inputs.decisionError;
    return detail;
}

} // namespace olvane
