// ChatWindowRules: what the chat window shows for the chat's state: the header, the composer's
// placeholder and footer, the progress detail, the banners, the empty transcript and the
// sidebar's status line, sections and search.
#pragma once

#include "app/chat/ChatModel.h"
#include "app/chat/OfflineConversation.h"
#include "app/chatscreens/BannerView.h"
#include "app/platform/ChatRecords.h"
#include "app/platform/ProfileRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace olvane {

class ChatStore;

/// The store's state as the window's rules read it; everything derived is taken from the store.
struct ChatWindowState
{
    std::optional<PlatformLiveChat> liveChat;
    std::optional<ChatLocalMode> localMode;
    bool agentAvailable = true;
    bool isChatClosed = false;
    bool isHoldingUntilOnline = false;
    bool isShowingOfflineChat = false;
    bool isNewChat = true;
    bool attachesFindings = true;
    bool canSend = true;
    bool isSending = false;
    bool isLoadingTranscript = false;
    bool isStartingHandoff = false;
    std::optional<QString> selectedSessionId;
    /// The listed conversation whose session is selected.
    std::optional<PlatformConversation> selectedConversation;
    /// The title of the offline conversation on show: its own, or none when the offline store
    /// no longer holds it.
    std::optional<QString> offlineTitle;

    static ChatWindowState of(const ChatStore& store);
};

// ---- Header --------------------------------------------------------------------------------

enum class StatusDot { ok, warn, muted };

QString headerTitle(const ChatWindowState& state);
QString headerSubtitle(const ChatWindowState& state);
StatusDot headerStatusDot(const ChatWindowState& state);
/// The person may use live chat, nothing holds the chat elsewhere and the Mac is not offline.
bool showsHandoffButton(const ChatWindowState& state, const std::optional<Me>& me);
bool isHandoffBusy(const ChatWindowState& state);

enum class HeaderAction { none, closeChat, archive };
/// Only while a platform conversation is selected: "Close chat" for an open live chat or a
/// conversation that may be closed, else "Archive" once it counts as closed.
HeaderAction headerAction(const ChatWindowState& state);

// ---- Composer and bottom area --------------------------------------------------------------

QString composerPlaceholder(const ChatWindowState& state);
QString footerText(const ChatWindowState& state);
/// The engineer's name, or "Olvane Support" when the platform gives none.
QString engineerName(const PlatformLiveChat& chat);
/// The step and, with the hint, "This usually takes up to 20 seconds.", joined by one blank;
/// none when neither is there.
std::optional<QString> progressDetail(const std::optional<QString>& step, bool hint);
/// "Sharing redacted <app> logs with Kestrel…".
QString sharingLogsText(const QString& app);
inline const QString kComplianceRowText =
    QStringLiteral("Writing your compliance request to Kestrel\u2026");
inline const QString kInvestigatingText =
    QStringLiteral("Looking into this on your computer\u2026");

struct EmptyStateTexts
{
    bool showsIcon = true;
    QString title;
    QString subtitle;
};
EmptyStateTexts emptyStateTexts(const std::optional<ChatLocalMode>& localMode);

// ---- Banners -------------------------------------------------------------------------------

/// One banner above the transcript; the pane wires its buttons by `kind`.
struct PaneBanner
{
    enum class Kind { logCollection, localMode, offlineSummary, pendingSummary };

    Kind kind = Kind::localMode;
    Banner banner;
    /// The offline conversation the summary buttons act on.
    std::optional<QUuid> conversationId;

    friend bool operator==(const PaneBanner&, const PaneBanner&) = default;
};

/// The banners in order (the call card, drawn by its own view, comes before them). `pending` is
/// the offline store's conversations waiting for a summary decision, in its order.
std::vector<PaneBanner> banners(const ChatWindowState& state, bool showLogCollectionNotice,
                                const std::optional<QUuid>& selectedOfflineId,
                                const QList<OfflineConversation>& offline,
                                const QList<OfflineConversation>& pending);
inline const QString kLogCollectionText = QStringLiteral(
    "Your organisation has turned on log collection. When an app has a problem, Olvane sends its "
    "redacted logs with your message so Kestrel can look at them. You can see exactly what was "
    "sent, or turn attachments off in Settings.");

// ---- Sidebar -------------------------------------------------------------------------------

QString sidebarStatusText(const std::optional<ChatLocalMode>& localMode, bool agentAvailable);

/// Keeps, in order, the conversations whose display title contains the search (both lower-cased,
/// the search untrimmed); everything when the search is empty.
std::vector<PlatformConversation>
filteredConversations(const std::vector<PlatformConversation>& list, const QString& search);
QList<OfflineConversation> filteredOfflineConversations(const QList<OfflineConversation>& list,
                                                        const QString& search);

/// "With <engineer>" or "Waiting for an engineer" while the conversation's live chat is open.
std::optional<QString> conversationBadge(const PlatformConversation& conversation);

/// One entry of the sidebar's scrolling list.
struct SidebarItem
{
    enum class Kind { header, newConversation, conversation, emptyText, loadError, offline };

    Kind kind = Kind::header;
    /// Header, empty and error texts.
    QString text;
    /// Headers: the first section of the list (less top padding).
    bool first = false;
    std::optional<PlatformConversation> conversation;
    std::optional<OfflineConversation> offline;
};

struct SidebarInputs
{
    std::vector<PlatformConversation> open;
    std::vector<PlatformConversation> closed;
    std::vector<PlatformConversation> all;
    std::vector<PlatformConversation> archived;
    QList<OfflineConversation> offline;
    bool isNewChat = true;
    bool hasLoaded = false;
    std::optional<QString> loadError;
};

std::vector<SidebarItem> sidebarItems(const SidebarInputs& inputs, const QString& search);

/// The context menu of a platform row: "Close chat…" when it may be closed, "Archive" once it
/// counts as closed.
QStringList conversationMenu(const PlatformConversation& conversation);

} // namespace olvane
