// AppDefaults: the app's process-wide defaults store, in the app's data folder unless replaced.
#pragma once

#include "base/defaults/Defaults.h"

#include <QString>

#include <memory>

namespace olvane::AppDefaults {

/// The app's data folder (applicationDataFolder).
QString dataFolder();

/// The store file "defaults.json" in `folder`; the folder is made, 0700, with the first write.
std::shared_ptr<Defaults> openIn(const QString& folder);

/// The store set with `setShared`, else `openIn(dataFolder())`, opened on first use and kept for
/// the life of the process. Safe from any thread.
std::shared_ptr<Defaults> shared();

/// Replaces the process-wide store (tests hand in `Defaults::inMemory()`); null restores the
/// file store on next use.
void setShared(std::shared_ptr<Defaults> defaults);

} // namespace olvane::AppDefaults
