/*
 * Registers the app's login item unless the person has opted out, and carries out their explicit
 * choice. The automatic paths first check the stored opt-out and the item's status, while
 * setLaunchAtLogin() acts directly and records the result. They share a lock around each change
 * and a count of explicit choices, which lets a queued background registration notice that it is
 * out of date.
 */
#include "app/core/LoginItemPolicy.h"

#include "base/async/RunBlocking.h"

namespace olvane {

LoginItemPolicy::LoginItemPolicy(std::shared_ptr<LoginItems> items,
                                 std::shared_ptr<Defaults> defaults)
    : m_items(std::move(items))
    , m_defaults(std::move(defaults))
{}

bool LoginItemPolicy::optedOut() const
{
    // With nothing stored, the person has not opted out.
    return m_defaults->boolValue(kOptedOutKey).value_or(false);
}

bool LoginItemPolicy::wantsRegistration() const
{
    return !optedOut() && m_items->status() == LoginItems::Status::notRegistered;
}

bool LoginItemPolicy::registerUnlessOptedOut()
{
    if (!wantsRegistration()) {
        return false;
    }
    const std::lock_guard lock(m_changes->lock);
    (void)m_items->registerItem();
    // True means registration was attempted; its result is dropped.
    return true;
}

QCoro::Task<bool> LoginItemPolicy::registerUnlessOptedOutInBackground()
{
    if (!wantsRegistration()) {
        co_return false;
    }
    // The write holds its own shared pointers, so it does not depend on this object while it runs.
    std::shared_ptr<LoginItems> items = m_items;
    std::shared_ptr<Changes> changes = m_changes;
    quint64 seen = 0;
    {
        const std::lock_guard lock(changes->lock);
        seen = changes->choices;
    }
    auto write = [items, changes, seen] {
        const std::lock_guard lock(changes->lock);
        // If seen was 0 and a choice has since raised the count to 1, the write is skipped, so it
        // cannot undo that choice.
        if (changes->choices == seen) {
            (void)items->registerItem();
        }
    };
    co_await runBlocking(std::move(write));
    co_return true;
}

Result<void> LoginItemPolicy::setLaunchAtLogin(bool on)
{
    const std::lock_guard lock(m_changes->lock);
    Result<void> changed = on ? m_items->registerItem() : m_items->unregisterItem();
    // The opt-out and the count change only after success, so a failed change leaves the earlier
    // preference in place.
    if (changed) {
        m_defaults->setBool(kOptedOutKey, !on);
        ++m_changes->choices;
    }
    return changed;
}

} // namespace olvane
