// InstallLink: the join link a company's administrator hands out, and its install token.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace olvane {

/// Reads `olvane://join?t=<token>`: scheme and host without regard to case, the first query
/// item named exactly "t", percent-decoded. The token is the install-token prefix followed by
/// exactly 43 of A-Z, a-z, 0-9, "_" and "-", and nothing else.
struct InstallLink
{
    /// The key of config.plist that names the platform's install-token prefix.
    static constexpr const char* kPrefixSetting = "InstallTokenPrefix";

    /// The token of a valid link with the configured prefix; nothing for any other URL.
    static std::optional<QString> parse(const QUrl& url);
    /// The same with a given prefix. Without one (or with one that is not a short lower-case word
    /// ending in "_") any such word is accepted as the prefix.
    static std::optional<QString> parse(const QUrl& url, const std::optional<QString>& prefix);

    /// Whether `prefix` has the form of an install-token prefix.
    static bool isValidPrefix(const QString& prefix);
    /// The prefix from the bundle's config.plist, read once; nothing when it is not set there.
    static std::optional<QString> configuredPrefix();
};

} // namespace olvane
