// ChatWindowRules: the chat window's decision rules, each the first rule that applies.
#include "app/chatwindow/ChatWindowRules.h"

#include "app/chat/ChatStore.h"
#include "app/chatscreens/ChatScreenActions.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Decides what the chat window says and offers: titles, status dots, buttons, hints, banners and
// the sidebar's items. ChatWindowState::of copies the store's values into a plain state, and the
// header, composer and banner functions work from that copy and their arguments, so hand-made
// values do as well. The sidebar goes another way: its caller fills SidebarInputs, and
// sidebarItems filters them and lays them out as a flat list. Nothing is kept between calls. Many
// functions return at the first test that holds, so the order of the tests is part of the rule.
bool namesEngineer(const PlatformLiveChat& chat)
{
    // An empty name counts as no engineer, so a badge can't read "With " and stop there.
    return chat.engineerName && !chat.engineerName->isEmpty();
}

// Every status other than open is treated as ended by the callers.
bool isOpen(const PlatformLiveChat& chat)
{
    return chat.status == PlatformLiveChat::Status::open;
}

} // namespace

// Takes the values in one go, so the functions given this state agree with each other even if the
// store changes later. After a change the state has to be taken again.
ChatWindowState ChatWindowState::of(const ChatStore& store)
{
    ChatWindowState state;
    state.liveChat = store.liveChat();
    state.localMode = store.localMode();
    state.agentAvailable = store.agentAvailable();
    state.isChatClosed = store.isChatClosed();
    state.isHoldingUntilOnline = store.isHoldingUntilOnline();
    state.isShowingOfflineChat = store.isShowingOfflineChat();
    state.isNewChat = store.isNewChat();
    state.attachesFindings = store.attachesFindings();
    state.canSend = store.canSend();
    state.isSending = store.isSending();
    state.isLoadingTranscript = store.isLoadingTranscript();
    state.isStartingHandoff = store.isStartingHandoff();
    state.selectedSessionId = store.selectedSessionId();
    // The pointer is null when the store has no selected conversation to give. Otherwise the
    // conversation is copied, so the state doesn't hang on to the store's list.
    if (const PlatformConversation* selected = store.selectedConversation()) {
        state.selectedConversation = *selected;
    }
    if (store.selectedOfflineId()) {
        // The id can be set while the lookup finds nothing. The title then stays empty and
        // headerTitle uses "Offline help".
        if (const auto offline = store.offline().conversation(*store.selectedOfflineId())) {
            state.offlineTitle = offline->title;
        }
    }
    return state;
}

// ---- Header --------------------------------------------------------------------------------

QString headerTitle(const ChatWindowState& state)
{
    if (state.isShowingOfflineChat) {
        return state.offlineTitle.value_or(u"Offline help"_s);
    }
    if (state.isNewChat) {
        return u"New conversation"_s;
    }
    if (state.selectedConversation) {
        return state.selectedConversation->displayTitle();
    }
    // Reached when a chat is neither offline nor new but the state holds no conversation to take a
    // title from.
    return u"Conversation"_s;
}

// A live chat decides the line by itself; closed, holding and local mode count only without one.
QString headerSubtitle(const ChatWindowState& state)
{
    if (!state.liveChat) {
        if (state.isChatClosed) {
            return u"This chat is closed"_s;
        }
        if (state.isHoldingUntilOnline) {
            return u"Kestrel \u00B7 you're offline"_s;
        }
        // Whether the agent is available matters only here, outside local mode and offline chats.
        // Either of those two leads to the offline help line below.
        if (!state.isShowingOfflineChat && !state.localMode) {
            return state.agentAvailable ? u"Kestrel \u00B7 AI support"_s : u"Offline"_s;
        }
        return u"Offline help \u00B7 on this computer"_s;
    }
    if (!isOpen(*state.liveChat)) {
        return u"This chat has ended"_s;
    }
    if (namesEngineer(*state.liveChat)) {
        return *state.liveChat->engineerName + u" \u00B7 Olvane support engineer"_s;
    }
    return u"Waiting for an engineer to join"_s;
}

StatusDot headerStatusDot(const ChatWindowState& state)
{
    // Closed is tested before the live chat, so it gives a muted dot whatever the live chat's
    // status is.
    if (state.isChatClosed) {
        return StatusDot::muted;
    }
    if (state.liveChat) {
        if (!isOpen(*state.liveChat)) {
            return StatusDot::muted;
        }
        // An open live chat turns from warn to ok once an engineer's name is known, matching the
        // change in the subtitle from waiting to the name.
        return namesEngineer(*state.liveChat) ? StatusDot::ok : StatusDot::warn;
    }
    if (state.isShowingOfflineChat || state.localMode) {
        return StatusDot::warn;
    }
    return state.agentAvailable ? StatusDot::ok : StatusDot::muted;
}

bool showsHandoffButton(const ChatWindowState& state, const std::optional<Me>& me)
{
    // Without a loaded profile there is no button. Of the two local modes only offline hides it;
    // with the agent unavailable a person can still be asked for.
    return me && me->liveChatEnabled == true && !state.liveChat && !state.isChatClosed &&
           !state.isShowingOfflineChat && state.localMode != ChatLocalMode::offline;
}

bool isHandoffBusy(const ChatWindowState& state)
{
    return state.isSending || state.isLoadingTranscript || state.isStartingHandoff;
}

// Closing is tested before archiving, so a chat that could do both shows close. A chat without a
// session id, such as an offline one, gets no action.
HeaderAction headerAction(const ChatWindowState& state)
{
    if (!state.selectedSessionId) {
        return HeaderAction::none;
    }
    // An open live chat is enough by itself, even when the state holds no conversation for the
    // session.
    if ((state.liveChat && isOpen(*state.liveChat)) ||
        (state.selectedConversation && canClose(*state.selectedConversation))) {
        return HeaderAction::closeChat;
    }
    if (state.selectedConversation &&
        ChatStore::isConversationClosed(*state.selectedConversation)) {
        return HeaderAction::archive;
    }
    return HeaderAction::none;
}

// ---- Composer and bottom area --------------------------------------------------------------

QString engineerName(const PlatformLiveChat& chat)
{
    return namesEngineer(chat) ? *chat.engineerName : u"Olvane Support"_s;
}

QString composerPlaceholder(const ChatWindowState& state)
{
    if (!state.liveChat) {
        if (state.isChatClosed) {
            return u"This chat is closed. Start a new chat for anything else."_s;
        }
        // Holding comes before local mode because both can be set at once; tested later, the hint
        // would offer local help for a message that is waiting to be sent.
        if (state.isHoldingUntilOnline) {
            return u"Message Kestrel. It sends when you're back online."_s;
        }
        return state.localMode ? u"Describe the problem for local help\u2026"_s
                               : u"Message Kestrel\u2026"_s;
    }
    if (!isOpen(*state.liveChat)) {
        return u"This chat has ended. Start a new chat for anything else."_s;
    }
    return u"Message "_s + engineerName(*state.liveChat) + u"\u2026"_s;
}

QString footerText(const ChatWindowState& state)
{
    // Holding comes first here, even before a live chat, so the note about waiting messages isn't
    // replaced by the one about talking to a person.
    if (state.isHoldingUntilOnline) {
        return u"You're offline. Messages wait on this computer and send once you're back online."_s;
    }
    if (state.liveChat) {
        return u"You're chatting with a person at Olvane. Check results from this computer aren't "
               u"attached."_s;
    }
    if (!state.localMode && !state.isShowingOfflineChat) {
        return state.attachesFindings
                   ? u"When it helps, Olvane attaches this computer's check results (no personal "
                     u"details). You can see exactly what was sent."_s
                   : u"Kestrel can see your device details. A person joins when it needs one."_s;
    }
    return u"Local help runs checks on this computer. Nothing is sent until you choose to."_s;
}

// Gives none, not an empty text, when there is neither a step nor a hint. The parts are joined
// with a space and no punctuation, so a step has to bring its own full stop.
std::optional<QString> progressDetail(const std::optional<QString>& step, bool hint)
{
    QStringList parts;
    if (step) {
        parts.append(*step);
    }
    if (hint) {
        parts.append(u"This usually takes up to 20 seconds."_s);
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(u' ');
}

QString sharingLogsText(const QString& app)
{
    return u"Sharing redacted "_s + app + u" logs with Kestrel\u2026"_s;
}

EmptyStateTexts emptyStateTexts(const std::optional<ChatLocalMode>& localMode)
{
    if (!localMode) {
        return {true, u"Ask Kestrel anything"_s,
                u"Slow Wi-Fi, a permissions request, software you need \u2014 Kestrel answers in "
                u"seconds and pulls in a person when it needs one."_s};
    }
    return {
        false, u"You're offline"_s,
        u"Tell me what's wrong, like \"my Wi-Fi is slow\", and I'll check this computer and walk "
        u"you through the fix, without the internet."_s};
}

// ---- Banners -------------------------------------------------------------------------------

std::vector<PaneBanner> banners(const ChatWindowState& state, bool showLogCollectionNotice,
                                const std::optional<QUuid>& selectedOfflineId,
                                const QList<OfflineConversation>& offline,
                                const QList<OfflineConversation>& pending)
{
    std::vector<PaneBanner> shown;
    // This notice doesn't depend on the chat's state, so it can stand above one of the banners
    // below.
    if (showLogCollectionNotice) {
        shown.push_back({PaneBanner::Kind::logCollection,
                         {u"doc.text.magnifyingglass"_s, OVNTone::neutral, kLogCollectionText,
                          u"OK"_s, std::nullopt},
                         std::nullopt});
    }
    // Left out where its words wouldn't fit: in a kept offline chat, with a live chat, and while
    // messages wait to be sent to Kestrel.
    if (state.localMode && !state.isShowingOfflineChat && !state.liveChat &&
        !state.isHoldingUntilOnline) {
        const QString lead = *state.localMode == ChatLocalMode::agentUnavailable
                                 ? u"Kestrel is unavailable"_s
                                 : u"Offline help"_s;
        shown.push_back(
            {PaneBanner::Kind::localMode,
             {u"wifi.slash"_s, OVNTone::warn,
              lead + u": answers come from this computer and stay on it until you choose "
                     u"to send them."_s,
              std::nullopt, std::nullopt},
             std::nullopt});
    }
    // Both local modes count as not online, so no summary is offered while the agent is
    // unavailable either.
    const bool online = !state.localMode;
    const OfflineConversation* selected = nullptr;
    if (selectedOfflineId) {
        for (const OfflineConversation& conversation : offline) {
            if (conversation.id == *selectedOfflineId) {
                // Points into the caller's list, which outlives this call; the id is copied into
                // the banner below. An id that isn't in the list leaves this null and the pending
                // check takes over.
                selected = &conversation;
                break;
            }
        }
    }
    const QString keptSent =
        u"Offline help, kept on this computer. A summary was sent to Kestrel."_s;
    if (selected) {
        PaneBanner item;
        item.kind = PaneBanner::Kind::offlineSummary;
        item.conversationId = selected->id;
        Banner& banner = item.banner;
        if (online && !selected->summarySent) {
            banner.icon = u"arrow.up.message"_s;
            banner.tone = OVNTone::coral;
            banner.text = u"You're back online. Send a summary and the findings to Kestrel?"_s;
            banner.primary = u"Send summary"_s;
            // After "Not now" the offer stays in this chat but loses its second button. Once the
            // summary is sent, or while not online, the neutral note replaces it.
            if (!selected->summaryDeclined) {
                banner.secondary = u"Not now"_s;
            }
        } else {
            banner.icon = u"lock.laptopcomputer"_s;
            banner.tone = OVNTone::neutral;
            banner.text = selected->summarySent ? keptSent
                                                : u"Offline help, kept on this computer. Nothing "
                                                  u"here has been sent to anyone."_s;
        }
        shown.push_back(item);
        // Returning here keeps the general pending offer away from a chat that already shows its
        // own summary banner.
        return shown;
    }
    if (online && !pending.isEmpty()) {
        // Three pending chats still give one banner, carrying the id of the first.
        shown.push_back({PaneBanner::Kind::pendingSummary,
                         {u"arrow.up.message"_s, OVNTone::coral,
                          u"You used offline help while disconnected. Send a summary to Kestrel?"_s,
                          u"Review"_s, u"Not now"_s},
                         pending.first().id});
    }
    return shown;
}

// ---- Sidebar -------------------------------------------------------------------------------

QString sidebarStatusText(const std::optional<ChatLocalMode>& localMode, bool agentAvailable)
{
    // An empty mode equals neither value, so the normal case falls through to the last line.
    if (localMode == ChatLocalMode::agentUnavailable) {
        return u"Kestrel is unavailable. Local help is on."_s;
    }
    if (localMode == ChatLocalMode::offline) {
        return u"You're offline. Local help is on."_s;
    }
    return agentAvailable ? u"Typically replies in seconds"_s : u"Kestrel is offline right now"_s;
}

// Keeps the order of the list. Both sides are lowercased, so "WIFI" finds "Slow wifi at home". The
// search text is used as given, spaces included.
std::vector<PlatformConversation>
filteredConversations(const std::vector<PlatformConversation>& list, const QString& search)
{
    if (search.isEmpty()) {
        return list;
    }
    const QString needle = search.toLower();
    std::vector<PlatformConversation> kept;
    for (const PlatformConversation& conversation : list) {
        if (conversation.displayTitle().toLower().contains(needle)) {
            kept.push_back(conversation);
        }
    }
    return kept;
}

QList<OfflineConversation> filteredOfflineConversations(const QList<OfflineConversation>& list,
                                                        const QString& search)
{
    if (search.isEmpty()) {
        return list;
    }
    const QString needle = search.toLower();
    QList<OfflineConversation> kept;
    for (const OfflineConversation& conversation : list) {
        if (conversation.title.toLower().contains(needle)) {
            kept.push_back(conversation);
        }
    }
    return kept;
}

// No badge without a live chat or once it has ended, so old chats in the list carry none.
std::optional<QString> conversationBadge(const PlatformConversation& conversation)
{
    if (!conversation.liveChat || !isOpen(*conversation.liveChat)) {
        return std::nullopt;
    }
    if (namesEngineer(*conversation.liveChat)) {
        return u"With "_s + *conversation.liveChat->engineerName;
    }
    return u"Waiting for an engineer"_s;
}

// Builds the list from top to bottom: open, closed, the empty text, a load error, then offline
// help. With a new chat and one closed chat the result is Open, New conversation, Closed and that
// chat.
std::vector<SidebarItem> sidebarItems(const SidebarInputs& inputs, const QString& search)
{
    // Filtering comes before the headers are decided, so a section in which nothing matches loses
    // its header as well.
    const std::vector<PlatformConversation> open = filteredConversations(inputs.open, search);
    const std::vector<PlatformConversation> closed = filteredConversations(inputs.closed, search);
    const QList<OfflineConversation> offline = filteredOfflineConversations(inputs.offline, search);
    std::vector<SidebarItem> items;
    auto header = [&items](const QString& text, bool first) {
        SidebarItem item;
        item.kind = SidebarItem::Kind::header;
        item.text = text;
        item.first = first;
        items.push_back(item);
    };
    auto row = [&items](const PlatformConversation& conversation) {
        SidebarItem item;
        item.kind = SidebarItem::Kind::conversation;
        item.conversation = conversation;
        items.push_back(item);
    };
    // The new chat counts regardless of the search, so its row and the Open header stay while
    // someone types.
    const bool openSection = inputs.isNewChat || !open.empty();
    if (openSection) {
        header(u"Open"_s, true);
    }
    if (inputs.isNewChat) {
        SidebarItem item;
        item.kind = SidebarItem::Kind::newConversation;
        item.text = u"New conversation"_s;
        items.push_back(item);
    }
    for (const PlatformConversation& conversation : open) {
        row(conversation);
    }
    if (!closed.empty()) {
        // Closed is first only when Open is missing. The sidebar then gives it the small top
        // margin of 4 instead of 18.
        header(u"Closed"_s, !openSection);
        for (const PlatformConversation& conversation : closed) {
            row(conversation);
        }
    }
    // Waits for hasLoaded so that a list still on its way isn't called empty. It looks at all
    // conversations before filtering, so a search that hides existing chats doesn't bring up this
    // text.
    if (inputs.hasLoaded && inputs.all.empty() && !inputs.isNewChat && offline.empty()) {
        SidebarItem item;
        item.kind = SidebarItem::Kind::emptyText;
        item.text =
            inputs.archived.empty()
                ? u"No conversations yet.\nAsk Kestrel anything about your computer or your IT "
                  u"setup."_s
                : u"No open or closed chats. Your archived chats are below."_s;
        items.push_back(item);
    }
    // The error is added to what is there, so chats already in the list stay visible above it.
    if (inputs.loadError) {
        SidebarItem item;
        item.kind = SidebarItem::Kind::loadError;
        item.text = *inputs.loadError;
        items.push_back(item);
    }
    if (!offline.empty()) {
        header(u"Offline help \u00B7 on this computer"_s, false);
        for (const OfflineConversation& conversation : offline) {
            SidebarItem item;
            item.kind = SidebarItem::Kind::offline;
            item.offline = conversation;
            items.push_back(item);
        }
    }
    return items;
}

// ChatSidebar::menuFor compares these labels by their text to choose the action, so a changed
// "Archive" has to be changed there too. The list is empty when the chat can be neither closed nor
// archived.
QStringList conversationMenu(const PlatformConversation& conversation)
{
    QStringList items;
    if (canClose(conversation)) {
        items.append(u"Close chat\u2026"_s);
    }
    if (ChatStore::isConversationClosed(conversation)) {
        items.append(u"Archive"_s);
    }
    return items;
}

} // namespace olvane
