// LoginItemPolicy: registers the login item at launch and after enrolment, unless the person
// turned "Launch at login" off.
#pragma once

#include "base/defaults/Defaults.h"
#include "os/LoginItems.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>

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
    /// The same, with the registration written on the blocking pool, so that the caller (the
    /// launch, before its first window) never waits for the disk. A switch of the person's made
    /// before the write starts wins: the write is then left out. True when it tried.
    QCoro::Task<bool> registerUnlessOptedOutInBackground();
    /// The settings switch: registers or unregisters, and records the choice only on success.
    Result<void> setLaunchAtLogin(bool on);

private:
    /// Changes of the item, serialised; `choices` counts the person's switches.
    struct Changes
    {
        std::mutex lock;
        quint64 choices = 0;
    };

    bool wantsRegistration() const;

    std::shared_ptr<LoginItems> m_items;
    std::shared_ptr<Defaults> m_defaults;
    std::shared_ptr<Changes> m_changes = std::make_shared<Changes>();
};

} // namespace olvane
