// SystemNotifications: system-wide notifications (sleep, wake, screen lock, screen saver) by name.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace olvane {

/// Posts of named system notifications to whoever registered for them. Only the arrival of a
/// notification is passed on, nothing it carries.
class SystemNotifications
{
public:
    using Token = std::uint64_t;

    /// This desktop's notifications; made and used on the main thread.
    static std::shared_ptr<SystemNotifications> thisMachine();

    virtual ~SystemNotifications();

    /// Whether this computer has a source that can post `name` at all.
    virtual bool canPost(const QString& name) const = 0;
    /// Calls `received` on the main thread each time `name` is posted, until the token is removed.
    /// Called on the main thread. A name nothing posts simply never calls back.
    virtual Token addObserver(const QString& name, std::function<void()> received) = 0;
    /// Ends one registration; may be called from any thread, and for a token already removed.
    virtual void removeObserver(Token token) = 0;
};

} // namespace olvane
