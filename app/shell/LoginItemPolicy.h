// LoginItemPolicy: registers the login item at launch and after enrolment, unless the person
// turned "Launch at login" off.
#pragma once

#include "base/defaults/Defaults.h"
#include "os/LoginItems.h"

#include <memory>

namespace olvane {

/// The person's choice is kept: once "Launch at login" was turned off, neither a launch nor an
/// enrolment registers the item again until it is turned on.
class LoginItemPolicy
{
public:
    static inline const QString kOptedOutKey = QStringLiteral("launchAtLogin.optedOut");

    LoginItemPolicy(std::shared_ptr<LoginItems> items, std::shared_ptr<Defaults> defaults);

    LoginItems::Status status() const { return m_items->status(); }
    bool optedOut() const;
    /// Registers when not registered and not opted out; a failure is ignored. True when it tried.
    bool registerUnlessOptedOut();
    /// The settings switch: registers or unregisters, and records the choice only on success.
    Result<void> setLaunchAtLogin(bool on);

private:
    std::shared_ptr<LoginItems> m_items;
    std::shared_ptr<Defaults> m_defaults;
};

} // namespace olvane
