// The compliance catalogue's failure sentences.
#include "app/fixes/FixReasons.h"

#include "os/MainBundle.h"
#include "resources/CatalogueDigest.h"

#include <QCryptographicHash>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace olvane {

// Turns the bundled catalogue into a map from a failure's reason word to its sentence.
// FixReasons::reasons() resolves the file's path, loadCatalogueSection reads the bytes, and
// FixReasons::parse checks them against the pinned digest before it looks at any JSON. A failure
// at one of these steps ends in an empty map rather than an error, so callers need to cope with a
// word that has no entry. The result is kept for the life of the process.
template <typename Map>
Map loadCatalogueSection(const std::function<Map(const QByteArray&, const QString&)>& parse,
                         const std::optional<QString>& cataloguePath)
{
    if (!cataloguePath) {
        return {};
    }
    QFile file(*cataloguePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // readAll reports a failed read just by returning fewer bytes, so the error state has to be
    // asked for separately.
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    return parse(bytes, QString::fromLatin1(pinnedCatalogueSHA256));
}

// The template's body lives in this source file, so a map type used elsewhere needs its own
// explicit instantiation here or it fails to link.
template QHash<QString, FixReasons::Reason> loadCatalogueSection(
    const std::function<QHash<QString, FixReasons::Reason>(const QByteArray&, const QString&)>&,
    const std::optional<QString>&);

std::optional<QByteArray> verifiedCatalogueBytes(const QByteArray& bytes,
                                                 const QString& pinnedSHA256)
{
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    if (digest != pinnedSHA256.toLower()) {
        return std::nullopt;
    }
    return bytes;
}

QHash<QString, FixReasons::Reason> FixReasons::parse(const QByteArray& bytes,
                                                     const QString& pinnedSHA256)
{
    if (!verifiedCatalogueBytes(bytes, pinnedSHA256)) {
        return {};
    }
    // The false argument turns off exceptions: malformed text yields a discarded value, tested
    // below.
    const nlohmann::json document =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return {};
    }
    const auto section = document.find("fix_reasons");
    if (section == document.end() || !section->is_object()) {
        return {};
    }
    QHash<QString, Reason> reasons;
    for (const auto& [word, value] : section->items()) {
        // One bad entry costs itself alone; the rest still load.
        if (!value.is_object()) {
            continue;
        }
        const auto words = value.find("words");
        if (words == value.end() || !words->is_string() || words->get<std::string>().empty()) {
            continue;
        }
        Reason reason;
        reason.words = QString::fromStdString(words->get<std::string>());
        const auto tryAgain = value.find("try_again");
        if (tryAgain != value.end() && tryAgain->is_boolean()) {
            reason.tryAgain = tryAgain->get<bool>();
        }
        reasons.insert(QString::fromStdString(word), reason);
    }
    return reasons;
}

const QHash<QString, FixReasons::Reason>& FixReasons::reasons()
{
    // A function-local static: built once, thread-safe, never rebuilt.
    static const QHash<QString, Reason> map = loadCatalogueSection<QHash<QString, Reason>>(
        &FixReasons::parse, MainBundle::resourcePath(u"catalogue.json"_s));
    return map;
}

} // namespace olvane
