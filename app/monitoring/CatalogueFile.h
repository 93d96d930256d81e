// The compliance catalogue as the app reads it: the bundle's file, accepted only at the digest
// pinned into the program, and the section loader every catalogue section of the app goes through.
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace olvane {

/// The digest built into the program, lower-case hexadecimal.
QString pinnedCatalogueDigest();

/// Lower-case hexadecimal SHA-256 of the exact bytes.
QString catalogueDigest(const QByteArray& bytes);

/// The bytes' digest equals `pinnedDigest` written in either case.
bool catalogueDigestMatches(const QByteArray& bytes, const QString& pinnedDigest);

/// The catalogue's top-level object, members in file order; nothing when the digest differs, the
/// bytes are not JSON or the top level is not an object. Nothing of the bytes is read before the
/// digest matches.
std::optional<nlohmann::ordered_json> verifiedCatalogue(const QByteArray& bytes,
                                                        const QString& pinnedDigest);

/// The whole of the bundle's "catalogue.json"; nothing when the bundle has none or it cannot be
/// read.
std::optional<QByteArray> readBundleCatalogue();

/// A section parser's map from the bundle's catalogue and the pinned digest; an empty map when the
/// file is missing or unreadable.
template <typename Map>
Map loadCatalogueSection(const std::function<Map(const QByteArray&, const QString&)>& parse)
{
    const std::optional<QByteArray> bytes = readBundleCatalogue();
    if (!bytes) {
        return Map();
    }
    return parse(*bytes, pinnedCatalogueDigest());
}

/// A decimal integer with an optional leading sign and nothing else; nothing on overflow.
std::optional<int> catalogueInteger(QStringView text);

/// The major version a catalogue version key names: its first dot-separated piece ("14.6" and
/// ".14" name 14); nothing when there is no piece or it is not an integer.
std::optional<int> catalogueMajorVersion(const QString& key);

/// The string member `key` of a JSON object; nothing when absent or not a string.
std::optional<QString> catalogueString(const nlohmann::ordered_json& object, const char* key);

} // namespace olvane
