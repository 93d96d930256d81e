/*
 * Keeps the login item registered by default, while one stored flag lets an earlier switch-off
 * veto the automatic path.
 */
#include "app/shell/LoginItemPolicy.h"

namespace olvane {

LoginItemPolicy::LoginItemPolicy(std::shared_ptr<LoginItems> items,
                                 std::shared_ptr<Defaults> defaults)
    : m_items(std::move(items))
    , m_defaults(std::move(defaults))
{}

bool LoginItemPolicy::optedOut() const
{
    // With nothing stored yet, the person counts as not opted out.
    return m_defaults->boolValue(kOptedOutKey).value_or(false);
}

bool LoginItemPolicy::registerUnlessOptedOut()
{
    // The status must be exactly notRegistered; another value, not just enabled, ends the attempt.
    if (optedOut() || m_items->status() != LoginItems::Status::notRegistered) {
        return false;
    }
    (void)m_items->registerItem();
    return true;
}

Result<void> LoginItemPolicy::setLaunchAtLogin(bool on)
{
    Result<void> changed = on ? m_items->registerItem() : m_items->unregisterItem();
    if (changed) {
        m_defaults->setBool(kOptedOutKey, !on);
    }
    return changed;
}

} // namespace olvane
