// The chat window's decision tables: header, placeholder, footer, progress detail, empty state,
// banners, the sidebar's status line, sections and search.
#include "app/chatwindow/ChatWindowRules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Without an engineer's name an open live chat counts as waiting for someone to join.
PlatformLiveChat live(bool open, std::optional<QString> engineer = std::nullopt)
{
    PlatformLiveChat chat;
    chat.id = u"lc-1"_s;
    chat.status = open ? PlatformLiveChat::Status::open : PlatformLiveChat::Status::closed;
    chat.engineerName = std::move(engineer);
    return chat;
}

// The defaults give an open conversation that can be closed and has no live chat, so a test names
// only what differs.
PlatformConversation conversation(const QString& session, std::optional<QString> title,
                                  bool closed = false, bool supportsClosing = true,
                                  std::optional<PlatformLiveChat> chat = std::nullopt)
{
    PlatformConversation record;
    record.sessionId = session;
    record.title = std::move(title);
    record.supportsClosing = supportsClosing;
    if (closed) {
        // A fixed UTC time keeps the record independent of the machine's clock and time zone.
        record.closedAt = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    }
    record.liveChat = std::move(chat);
    return record;
}

/// A platform conversation on show, online, with the assistant available.
ChatWindowState online()
{
    // A default state is a new chat, so isNewChat must be switched off as well as a session
    // selected. The record has the same id as the selected session.
    ChatWindowState state;
    state.isNewChat = false;
    state.selectedSessionId = u"s-1"_s;
    state.selectedConversation = conversation(u"s-1"_s, u"Wi-Fi drops"_s);
    return state;
}

// Without a mode this is an offline conversation being read after the connection has come back;
// with one, local help is still on. No platform session is selected in either case.
ChatWindowState offlineConversationShown(std::optional<ChatLocalMode> mode = std::nullopt)
{
    ChatWindowState state;
    state.isNewChat = false;
    state.isShowingOfflineChat = true;
    state.offlineTitle = u"Printer jam"_s;
    state.localMode = mode;
    return state;
}

// One state with what five functions must make of it: title, subtitle, dot, action and whether the
// hand-off shows.
struct HeaderCase
{
    const char* name;
    ChatWindowState state;
    QString title;
    QString subtitle;
    StatusDot dot;
    HeaderAction action;
    bool handoff;
};

// The rows fix which fact wins when several hold. A live chat, open or ended, decides the subtitle
// before anything else shown here, and it always hides the hand-off.
TEST(ChatWindowRulesTest, TheHeaderFollowsTheChatsState)
{
    Me me;
    me.liveChatEnabled = true;
    // Takes the state by value and returns the changed copy, so each row starts from a fresh base
    // and no change reaches the next.
    auto with = [](ChatWindowState state, auto change) {
        change(state);
        return state;
    };
    const HeaderCase cases[] = {
        {"a new chat", ChatWindowState(), u"New conversation"_s, u"Kestrel \u00B7 AI support"_s,
         StatusDot::ok, HeaderAction::none, true},
        {"an offline conversation", offlineConversationShown(), u"Printer jam"_s,
         u"Offline help \u00B7 on this computer"_s, StatusDot::warn, HeaderAction::none, false},
        {"an offline conversation that has gone",
         with(offlineConversationShown(), [](auto& s) { s.offlineTitle.reset(); }),
         u"Offline help"_s, u"Offline help \u00B7 on this computer"_s, StatusDot::warn,
         HeaderAction::none, false},
        {"offline with a platform conversation selected",
         with(online(),
              [](auto& s) {
                  // Being offline reads differently depending on whether messages are held back:
                  // with holding the subtitle is "you're offline", while local help answering
                  // gives "Offline help". The hand-off goes only in the first case.
                  s.localMode = ChatLocalMode::offline;
                  s.isHoldingUntilOnline = true;
              }),
         u"Wi-Fi drops"_s, u"Kestrel \u00B7 you're offline"_s, StatusDot::warn,
         HeaderAction::closeChat, false},
        {"the assistant unavailable",
         with(online(), [](auto& s) { s.localMode = ChatLocalMode::agentUnavailable; }),
         u"Wi-Fi drops"_s, u"Offline help \u00B7 on this computer"_s, StatusDot::warn,
         HeaderAction::closeChat, true},
        {"no local mode, the assistant not available",
         with(online(), [](auto& s) { s.agentAvailable = false; }), u"Wi-Fi drops"_s, u"Offline"_s,
         StatusDot::muted, HeaderAction::closeChat, true},
        {"a closed conversation without a live chat",
         with(online(),
              [](auto& s) {
                  // Two separate facts. isChatClosed drives the subtitle and the hand-off, while
                  // the record's own closing time turns the action into archiving. The ended live
                  // chat below sets only the flag, and its action stays closeChat.
                  s.isChatClosed = true;
                  s.selectedConversation = conversation(u"s-1"_s, u"Wi-Fi drops"_s, true);
              }),
         u"Wi-Fi drops"_s, u"This chat is closed"_s, StatusDot::muted, HeaderAction::archive,
         false},
        // Without the closing field the platform cannot close it, and it counts as closed.
        {"a conversation from a platform without closing",
         with(online(),
              [](auto& s) {
                  // The arguments are closed = false and supportsClosing = false. Only the action
                  // changes to archiving; the subtitle, dot and hand-off stay those of an ordinary
                  // open conversation.
                  s.selectedConversation = conversation(u"s-1"_s, u"Wi-Fi drops"_s, false, false);
              }),
         u"Wi-Fi drops"_s, u"Kestrel \u00B7 AI support"_s, StatusDot::ok, HeaderAction::archive,
         true},
        {"a live chat waiting for an engineer",
         with(online(), [](auto& s) { s.liveChat = live(true); }), u"Wi-Fi drops"_s,
         u"Waiting for an engineer to join"_s, StatusDot::warn, HeaderAction::closeChat, false},
        {"a live chat with an engineer",
         with(online(), [](auto& s) { s.liveChat = live(true, u"Sam"_s); }), u"Wi-Fi drops"_s,
         u"Sam \u00B7 Olvane support engineer"_s, StatusDot::ok, HeaderAction::closeChat, false},
        {"an ended live chat",
         with(online(),
              [](auto& s) {
                  // The name is present but unused: once a live chat has ended, its subtitle no
                  // longer mentions the engineer.
                  s.liveChat = live(false, u"Sam"_s);
                  s.isChatClosed = true;
              }),
         u"Wi-Fi drops"_s, u"This chat has ended"_s, StatusDot::muted, HeaderAction::closeChat,
         false},
        {"a selected session the list does not hold",
         with(online(), [](auto& s) { s.selectedConversation.reset(); }), u"Conversation"_s,
         u"Kestrel \u00B7 AI support"_s, StatusDot::ok, HeaderAction::none, true},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headerTitle(c.state), c.title);
        EXPECT_EQ(headerSubtitle(c.state), c.subtitle);
        EXPECT_EQ(headerStatusDot(c.state), c.dot);
        EXPECT_EQ(headerAction(c.state), c.action);
        EXPECT_EQ(showsHandoffButton(c.state, me), c.handoff);
    }
}

TEST(ChatWindowRulesTest, TheHandOffIsOfferedOnlyToPeopleWhoMayUseLiveChatAndIsBusyWhileWorking)
{
    // The first profile never sets liveChatEnabled, and unset must count as not allowed, the same
    // as false or having no profile.
    Me absent;
    Me off;
    off.liveChatEnabled = false;
    Me on;
    on.liveChatEnabled = true;
    EXPECT_FALSE(showsHandoffButton(ChatWindowState(), std::nullopt));
    EXPECT_FALSE(showsHandoffButton(ChatWindowState(), absent));
    EXPECT_FALSE(showsHandoffButton(ChatWindowState(), off));
    EXPECT_TRUE(showsHandoffButton(ChatWindowState(), on));

    for (int busy = 0; busy < 3; ++busy) {
        // A conditional between members of the same type yields the member itself, so the
        // assignment sets exactly one flag: isSending for 0, isLoadingTranscript for 1,
        // isStartingHandoff for 2. Each must be enough on its own.
        ChatWindowState state;
        (busy == 0   ? state.isSending
         : busy == 1 ? state.isLoadingTranscript
                     : state.isStartingHandoff) = true;
        EXPECT_TRUE(isHandoffBusy(state)) << busy;
    }
    EXPECT_FALSE(isHandoffBusy(ChatWindowState()));
}

struct ComposerCase
{
    const char* name;
    ChatWindowState state;
    QString placeholder;
    QString footer;
};

// Placeholder and footer are chosen separately and need not change together. A closed chat has its
// own placeholder but keeps the ordinary footer, and an offline conversation read online has the
// ordinary placeholder with the local-help footer.
TEST(ChatWindowRulesTest, ThePlaceholderAndFooterSayWhereTheNextMessageGoes)
{
    const QString attaches = u"When it helps, Olvane attaches this computer's check results (no "
                             u"personal details). You can see exactly what was sent."_s;
    const QString local =
        u"Local help runs checks on this computer. Nothing is sent until you choose to."_s;
    const QString person =
        u"You're chatting with a person at Olvane. Check results from this computer aren't attached."_s;
    ChatWindowState holding = online();
    // Holding needs both fields set here, the mode and the flag, as neither is worked out from the
    // other in a plain state.
    holding.localMode = ChatLocalMode::offline;
    holding.isHoldingUntilOnline = true;
    ChatWindowState unavailable = online();
    unavailable.localMode = ChatLocalMode::agentUnavailable;
    ChatWindowState closed = online();
    closed.isChatClosed = true;
    ChatWindowState noAttach = online();
    noAttach.attachesFindings = false;
    ChatWindowState unnamed = online();
    unnamed.liveChat = live(true);
    ChatWindowState named = online();
    named.liveChat = live(true, u"Sam"_s);
    ChatWindowState ended = online();
    // Both an ended live chat and a closed conversation at once: the live chat's wording wins in
    // the placeholder, and the footer still speaks of a person.
    ended.liveChat = live(false);
    ended.isChatClosed = true;
    const ComposerCase cases[] = {
        {"online", online(), u"Message Kestrel\u2026"_s, attaches},
        {"attachments off", noAttach, u"Message Kestrel\u2026"_s,
         u"Kestrel can see your device details. A person joins when it needs one."_s},
        {"holding until online", holding, u"Message Kestrel. It sends when you're back online."_s,
         u"You're offline. Messages wait on this computer and send once you're back online."_s},
        {"assistant unavailable", unavailable, u"Describe the problem for local help\u2026"_s,
         local},
        {"an offline conversation while online", offlineConversationShown(),
         u"Message Kestrel\u2026"_s, local},
        {"a closed chat", closed, u"This chat is closed. Start a new chat for anything else."_s,
         attaches},
        {"a live chat without a name", unnamed, u"Message Olvane Support\u2026"_s, person},
        {"a live chat with a name", named, u"Message Sam\u2026"_s, person},
        {"an ended live chat", ended, u"This chat has ended. Start a new chat for anything else."_s,
         person},
    };
    for (const ComposerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(composerPlaceholder(c.state), c.placeholder);
        EXPECT_EQ(footerText(c.state), c.footer);
    }
}

TEST(ChatWindowRulesTest, ProgressDetailAndEmptyStateTexts)
{
    const QString hint = u"This usually takes up to 20 seconds."_s;
    // The flag adds the hint after one space. With neither a detail nor the hint the result is
    // nullopt, not an empty string, so a caller can tell that there is nothing to show.
    EXPECT_EQ(progressDetail(u"Reading crash reports"_s, true), u"Reading crash reports "_s + hint);
    EXPECT_EQ(progressDetail(std::nullopt, true), hint);
    EXPECT_EQ(progressDetail(u"Reading"_s, false), u"Reading"_s);
    EXPECT_EQ(progressDetail(std::nullopt, false), std::nullopt);
    EXPECT_EQ(sharingLogsText(u"Zoom"_s), u"Sharing redacted Zoom logs with Kestrel\u2026"_s);

    const EmptyStateTexts greeting = emptyStateTexts(std::nullopt);
    EXPECT_TRUE(greeting.showsIcon);
    EXPECT_EQ(greeting.title, u"Ask Kestrel anything"_s);
    // Both reasons for local mode give the same texts, so an unavailable assistant is headed
    // "You're offline" here too.
    for (ChatLocalMode mode : {ChatLocalMode::offline, ChatLocalMode::agentUnavailable}) {
        const EmptyStateTexts offline = emptyStateTexts(mode);
        EXPECT_FALSE(offline.showsIcon);
        EXPECT_EQ(offline.title, u"You're offline"_s);
        EXPECT_TRUE(
            offline.subtitle.startsWith(u"Tell me what's wrong, like \"my Wi-Fi is slow\""_s));
    }
}

// Each record gets a fresh random id, so two with the same title still differ and a match has to
// use the id of the very same record.
OfflineConversation offlineRecord(const QString& title, bool sent = false, bool declined = false)
{
    OfflineConversation record;
    record.id = QUuid::createUuid();
    record.title = title;
    record.summarySent = sent;
    record.summaryDeclined = declined;
    return record;
}

// banners() takes the state, whether the log notice is due, the id of the offline conversation on
// show, all offline conversations and those still waiting for a summary. The banners come back in
// the order they are stacked.
TEST(ChatWindowRulesTest, BannersFollowLocalModeAndTheOfflineConversations)
{
    const OfflineConversation waiting = offlineRecord(u"A"_s);
    const OfflineConversation declined = offlineRecord(u"B"_s, false, true);
    const OfflineConversation sent = offlineRecord(u"C"_s, true);
    // The declined record stands first here but is absent from the pending list. The fallback
    // below can therefore tell whether the right list was used.
    const QList<OfflineConversation> all = {declined, waiting, sent};
    const QList<OfflineConversation> pending = {waiting};

    // Local mode, nothing shown offline: the local-mode banner by its reason.
    ChatWindowState unavailable = ChatWindowState();
    unavailable.localMode = ChatLocalMode::agentUnavailable;
    // Two banners, not three: a conversation is pending, yet its summary is not offered while
    // local mode is on. The log notice comes before the local-mode banner.
    std::vector<PaneBanner> shown = banners(unavailable, true, std::nullopt, all, pending);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, PaneBanner::Kind::logCollection);
    EXPECT_EQ(shown[0].banner.primary, u"OK"_s);
    EXPECT_EQ(shown[1].banner.text, u"Kestrel is unavailable: answers come from this computer and "
                                    u"stay on it until you choose to send them."_s);

    // Holding messages, or a live chat, hides the local-mode banner.
    ChatWindowState holding = online();
    holding.localMode = ChatLocalMode::offline;
    holding.isHoldingUntilOnline = true;
    EXPECT_TRUE(banners(holding, false, std::nullopt, {}, {}).empty());
    ChatWindowState withPerson = unavailable;
    withPerson.liveChat = live(true);
    EXPECT_TRUE(banners(withPerson, false, std::nullopt, {}, {}).empty());

    // Back online with a declined conversation shown: only "Send summary".
    ChatWindowState shownOffline = offlineConversationShown();
    // The shown record is looked up by id in the full list, which is how a declined one is still
    // found. Having been turned down once, it keeps the offer but loses "Not now".
    shown = banners(shownOffline, false, declined.id, all, pending);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].banner.text,
              u"You're back online. Send a summary and the findings to Kestrel?"_s);
    EXPECT_EQ(shown[0].banner.primary, u"Send summary"_s);
    EXPECT_EQ(shown[0].banner.secondary, std::nullopt);
    EXPECT_EQ(shown[0].conversationId, declined.id);
    EXPECT_EQ(banners(shownOffline, false, waiting.id, all, pending)[0].banner.secondary,
              u"Not now"_s);
    EXPECT_EQ(banners(shownOffline, false, sent.id, all, pending)[0].banner.text,
              u"Offline help, kept on this computer. A summary was sent to Kestrel."_s);
    // The same waiting record, but still offline: nothing can be sent yet, so the text says where
    // the conversation is kept instead of offering a summary.
    ChatWindowState stillOffline = offlineConversationShown(ChatLocalMode::offline);
    EXPECT_EQ(banners(stillOffline, false, waiting.id, all, pending)[0].banner.text,
              u"Offline help, kept on this computer. Nothing here has been sent to anyone."_s);

    // A shown conversation that has gone falls back to the first pending one in list order.
    shown = banners(shownOffline, false, QUuid::createUuid(), all, pending);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, PaneBanner::Kind::pendingSummary);
    EXPECT_EQ(shown[0].conversationId, waiting.id);
    EXPECT_EQ(shown[0].banner.primary, u"Review"_s);
    // Existing offline conversations are not enough; with nothing pending there is no banner.
    EXPECT_TRUE(banners(ChatWindowState(), false, std::nullopt, {declined, sent}, {}).empty());
}

TEST(ChatWindowRulesTest, SidebarStatusLine)
{
    // The local mode is looked at first: both calls say the assistant is available, and the mode's
    // text still wins. Only without a mode does the second argument decide.
    EXPECT_EQ(sidebarStatusText(ChatLocalMode::agentUnavailable, true),
              u"Kestrel is unavailable. Local help is on."_s);
    EXPECT_EQ(sidebarStatusText(ChatLocalMode::offline, true),
              u"You're offline. Local help is on."_s);
    EXPECT_EQ(sidebarStatusText(std::nullopt, true), u"Typically replies in seconds"_s);
    EXPECT_EQ(sidebarStatusText(std::nullopt, false), u"Kestrel is offline right now"_s);
}

/// The list's items written short: "H:Open/first", "new", "c:s-1", "e:…", "x:…", "o:title".
QStringList shortForm(const std::vector<SidebarItem>& items)
{
    QStringList written;
    for (const SidebarItem& item : items) {
        // The conversation and offline members are dereferenced only for their own kinds, since
        // the other items do not need them. There is no default branch, so a compiler can warn
        // when a kind is added.
        switch (item.kind) {
        case SidebarItem::Kind::header:
            written.append(u"H:"_s + item.text + (item.first ? u"/first"_s : QString()));
            break;
        case SidebarItem::Kind::newConversation:
            written.append(u"new"_s);
            break;
        case SidebarItem::Kind::conversation:
            written.append(u"c:"_s + item.conversation->sessionId);
            break;
        case SidebarItem::Kind::emptyText:
            // Eight characters are enough to recognise the text: "No conversations" becomes "No
            // conve".
            written.append(u"e:"_s + item.text.left(8));
            break;
        case SidebarItem::Kind::loadError:
            written.append(u"x:"_s + item.text);
            break;
        case SidebarItem::Kind::offline:
            written.append(u"o:"_s + item.offline->title);
            break;
        }
    }
    return written;
}

TEST(ChatWindowRulesTest, SidebarSectionsAndSearch)
{
    const PlatformConversation wifi = conversation(u"s-1"_s, u"wifi down"_s);
    // The block inside this title contains "wifi", so the conversation would turn up in the "WIFI"
    // search if the hidden part were looked at.
    const PlatformConversation hidden = conversation(
        u"s-2"_s,
        u"Printer\n\n<olvane-diagnostics schema=\"x\">{\"wifi\":1}</olvane-diagnostics>"_s);
    const PlatformConversation closed = conversation(u"s-3"_s, u"Home VPN"_s, true);
    SidebarInputs inputs;
    inputs.open = {wifi, hidden};
    inputs.closed = {closed};
    inputs.all = {wifi, hidden, closed};
    // The archived conversation is given but appears in no expected list: sidebarItems() uses the
    // archive only to choose the empty text.
    inputs.archived = {conversation(u"s-4"_s, u"Old"_s)};
    inputs.offline = {offlineRecord(u"Offline wifi"_s)};
    inputs.hasLoaded = true;

    struct Case
    {
        const char* name;
        bool isNewChat;
        QString search;
        QStringList expected;
    };
    // A section without matches loses its header too, and the first header left carries the mark.
    // " vpn" is found in "Home VPN", space included, so Closed becomes "H:Closed/first". On a new
    // chat the Open header and the new row stay even when nothing matches.
    const Case cases[] = {
        {"a new chat",
         true,
         QString(),
         {u"H:Open/first"_s, u"new"_s, u"c:s-1"_s, u"c:s-2"_s, u"H:Closed"_s, u"c:s-3"_s,
          u"H:Offline help \u00B7 on this computer"_s, u"o:Offline wifi"_s}},
        {"case is ignored both ways; the hidden block is never searched",
         false,
         u"WIFI"_s,
         {u"H:Open/first"_s, u"c:s-1"_s, u"H:Offline help \u00B7 on this computer"_s,
          u"o:Offline wifi"_s}},
        {"the search is not trimmed", false, u" vpn"_s, {u"H:Closed/first"_s, u"c:s-3"_s}},
        {"nothing matches on a new chat", true, u"zzz"_s, {u"H:Open/first"_s, u"new"_s}},
        {"nothing matches otherwise", false, u"zzz"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this field and the search change between rows; the lists stay the same throughout.
        inputs.isNewChat = c.isNewChat;
        EXPECT_EQ(shortForm(sidebarItems(inputs, c.search)), c.expected);
    }

    // An empty list: the empty text depends on the archive; a load error follows it.
    SidebarInputs empty;
    empty.isNewChat = false;
    empty.hasLoaded = true;
    empty.loadError = u"Server error"_s;
    EXPECT_EQ(shortForm(sidebarItems(empty, {})),
              QStringList({u"e:No conve"_s, u"x:Server error"_s}));
    // With something in the archive, the empty text points there instead of saying there are no
    // conversations.
    empty.archived = {conversation(u"s-4"_s, u"Old"_s)};
    EXPECT_EQ(sidebarItems(empty, {})[0].text,
              u"No open or closed chats. Your archived chats are below."_s);
    // Before the first load has finished, an empty list says nothing about what exists, so the
    // empty text is held back and only the error shows.
    empty.hasLoaded = false;
    EXPECT_EQ(shortForm(sidebarItems(empty, {})), QStringList({u"x:Server error"_s}));
}

TEST(ChatWindowRulesTest, RowBadgesAndMenus)
{
    EXPECT_EQ(conversationBadge(conversation(u"s"_s, {}, false, true, live(true))),
              u"Waiting for an engineer"_s);
    EXPECT_EQ(conversationBadge(conversation(u"s"_s, {}, false, true, live(true, u"Sam"_s))),
              u"With Sam"_s);
    // The name alone gives no badge: once the live chat is closed there is none.
    EXPECT_EQ(conversationBadge(conversation(u"s"_s, {}, false, true, live(false, u"Sam"_s))),
              std::nullopt);

    EXPECT_EQ(conversationMenu(conversation(u"s"_s, {}, true)), QStringList({u"Archive"_s}));
    // This platform cannot close conversations, but the open live chat can still be closed, so it
    // outranks the missing support. The last case below has no live chat and falls back to
    // archiving.
    EXPECT_EQ(conversationMenu(conversation(u"s"_s, {}, false, false, live(true))),
              QStringList({u"Close chat\u2026"_s}));
    EXPECT_EQ(conversationMenu(conversation(u"s"_s, {}, false, true)),
              QStringList({u"Close chat\u2026"_s}));
    EXPECT_EQ(conversationMenu(conversation(u"s"_s, {}, false, false)),
              QStringList({u"Archive"_s}));
}

} // namespace
} // namespace olvane
