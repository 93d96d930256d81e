// The compliance catalogue as the app reads it.
#include "app/monitoring/CatalogueFile.h"

#include "os/MainBundle.h"
#include "resources/CatalogueDigest.h"

#include <QCryptographicHash>
#include <QFile>

#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {

// Reads the compliance catalogue, compares its SHA-256 with a digest compiled into the program,
// and only then parses it. Bytes go from readBundleCatalogue to verifiedCatalogue, whose JSON
// object callers take apart with the string and integer helpers. Failures come back as empty
// optionals.
QString pinnedCatalogueDigest()
{
    return QString::fromLatin1(pinnedCatalogueSHA256);
}

QString catalogueDigest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool catalogueDigestMatches(const QByteArray& bytes, const QString& pinnedDigest)
{
    // Only the pinned side needs lowering, since toHex already writes lower case.
    return catalogueDigest(bytes) == pinnedDigest.toLower();
}

std::optional<nlohmann::ordered_json> verifiedCatalogue(const QByteArray& bytes,
                                                        const QString& pinnedDigest)
{
    if (!catalogueDigestMatches(bytes, pinnedDigest)) {
        return std::nullopt;
    }
    // The last argument turns parse exceptions off. Malformed text then gives a discarded value,
    // which isn't an object, so the test below catches both cases.
    nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::optional<QByteArray> readBundleCatalogue()
{
    const std::optional<QString> path = MainBundle::resourcePath(u"catalogue.json"_s);
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this test a partial file would pass
    // as a whole one.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<int> catalogueInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
        // The limit is one above the largest int so that "-2147483648" can get through before its
        // sign is applied. Stopping here also keeps long digit strings from overflowing the long
        // long.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    // Refuses "2147483648" without a minus, which the loop lets through.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(value);
}

std::optional<int> catalogueMajorVersion(const QString& key)
{
    const QStringList pieces = key.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    return catalogueInteger(pieces.first());
}

std::optional<QString> catalogueString(const nlohmann::ordered_json& object, const char* key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace olvane
