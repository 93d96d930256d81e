// FixReasons: the compliance catalogue's sentences for the reasons a fix failed.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace olvane {

/// Reads a section of the bundle's catalogue.json: the parser gets the file's bytes and the pinned
/// digest; a missing or unreadable file gives an empty map.
template <typename Map>
Map loadCatalogueSection(const std::function<Map(const QByteArray&, const QString&)>& parse,
                         const std::optional<QString>& cataloguePath);

/// The catalogue's bytes when their SHA-256 (lower-case hex) equals the pinned digest, compared
/// without regard to case, and they read as a JSON object; nothing otherwise.
std::optional<QByteArray> verifiedCatalogueBytes(const QByteArray& bytes,
                                                 const QString& pinnedSHA256);

struct FixReasons
{
    struct Reason
    {
        /// Never empty.
        QString words;
        /// Whether the fix controls offer to try again after this failure.
        bool tryAgain = true;

        friend bool operator==(const Reason&, const Reason&) = default;
    };

    /// Reason word to its sentence, from the bundle's catalogue under the pinned digest; read once
    /// per process, on first use, from any thread. Empty when the catalogue is missing,
    /// unreadable, another file or malformed.
    static const QHash<QString, Reason>& reasons();

    /// The "fix_reasons" section: members whose value is an object with non-empty "words";
    /// "try_again" when it is a JSON boolean, else true. Never fails: an empty map instead.
    static QHash<QString, Reason> parse(const QByteArray& bytes, const QString& pinnedSHA256);
};

} // namespace olvane
