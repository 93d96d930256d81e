// Small helpers both programs use to read this computer and word the monitoring tool's results
// the same way.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace olvane {

/// At most 32 characters, a letter or digit first, then letters, digits, dots and hyphens.
bool isLevelVersionLike(const QString& text);
/// The trimmed version, or nothing when it is not version-like or only zeros and dots.
std::optional<QString> levelVersionText(const std::optional<QString>& text);
/// "Installed Level", with the version when there is one.
QString installedLevelText(const std::optional<QString>& version);
/// The 13 sentences about the monitoring tool that may reach the person unchanged.
const QSet<QString>& knownLevelMessages();
/// A sentence from the agent fit to show, or nothing (the caller words its own).
std::optional<QString> levelResultText(const std::optional<QString>& text);

/// The extra part of the system version ("ProductVersionExtra" of the system version file),
/// trimmed, at most 20 characters; empty when there is none.
QString macOSVersionExtra();
QString macOSVersionExtra(const QString& systemVersionFile);

/// The running program's short version from its bundle, when it has a non-empty one.
std::optional<QString> appShortVersion();

/// Whether a failed transfer is worth a short retry. Takes the URL-loading error code the HTTP
/// layer reported (its URLError value), or nothing for an error of any other kind.
bool isTransientNetworkError(std::optional<int> urlErrorCode);

} // namespace olvane
