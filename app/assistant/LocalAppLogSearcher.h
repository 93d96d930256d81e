// LocalAppLogSearcher: finds an application and reads its recent errors and faults from this
// computer's log as the signed-in user.
#pragma once

#include "app/assistant/AppLogSearching.h"
#include "base/async/Clock.h"
#include "os/LogStore.h"

#include <QStringList>

#include <cstdint>
#include <memory>

namespace olvane {

/// Looks the application up among the desktop's entries, then reads the log store for its
/// program's errors and faults of the window: field matches on the program name and on the
/// caller's own user id, never a query text and never a shell. Keeps no state between searches.
class LocalAppLogSearcher final : public AppLogSearching
{
public:
    struct Settings
    {
        /// Where application entries are looked up.
        QStringList folders;
        std::shared_ptr<const LogStore> store;
        /// Places the window.
        Clock* clock = nullptr;
        /// Only this user's entries count.
        std::uint32_t uid = 0;

        /// The system's and the home folder's application entries, this computer's journal, the
        /// system clock and the real user id of this process.
        static Settings standard();
    };

    static inline const QString noAppReason = QStringLiteral("No installed app called that.");
    static inline const QString unreadableReason =
        QStringLiteral("The log can't be read on this account.");

    /// A read still running after this ends and counts as unreadable.
    static constexpr Duration timeLimit = std::chrono::seconds(12);

    /// The store query for one program's errors and faults logged as `uid`: the program's name
    /// (and, for a long name, the kernel's 15-byte form of it) as field values. Nothing for a
    /// name the log query would refuse.
    static std::optional<LogStoreQuery> storeQuery(const QString& executable, std::uint32_t uid);

    LocalAppLogSearcher();
    explicit LocalAppLogSearcher(Settings settings);

    QCoro::Task<AppLogSearchResult> search(QString app, std::int64_t minutes,
                                           CancellationToken cancel) override;

private:
    Settings m_settings;
};

} // namespace olvane
