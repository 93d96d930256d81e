// The application bundle and its Info.plist.
#include "os/MainBundle.h"

#include "os/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace olvane::MainBundle {

namespace {

std::optional<QString> findPath()
{
    const QString executable =
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (executable.isEmpty()) {
        return std::nullopt;
    }
    QDir dir = QFileInfo(executable).dir();
    for (int i = 0; i < 2; ++i) {
        if (!dir.cdUp()) {
            return std::nullopt;
        }
    }
    const QString bundle = dir.absolutePath();
    if (!bundle.endsWith(QStringLiteral(".app"))) {
        return std::nullopt;
    }
    return bundle;
}

/// The text values of a property list's top dictionary; empty when it cannot be read. A value
/// that is no usable text is left out, as a key the file does not have would be.
QHash<QString, QString> readStrings(const QString& plistPath)
{
    QHash<QString, QString> strings;
    const PropertyList::Document root = PropertyList::parseFile(plistPath);
    PropertyList::forEachEntry(root.get(), [&strings](const QString& key, plist_t node) {
        if (Result<QString> value = PropertyList::text(node)) {
            strings.insert(key, std::move(value).value());
        }
    });
    return strings;
}

std::optional<QString> lookUp(const QHash<QString, QString>& strings, const QString& key)
{
    const auto value = strings.constFind(key);
    if (value == strings.constEnd()) {
        return std::nullopt;
    }
    return *value;
}

/// The bundle and its Info.plist as they were when first asked for: what this running program
/// came with, read once (an update may replace the files while it runs).
struct Found
{
    std::optional<QString> path;
    QHash<QString, QString> info;
};

const Found* found()
{
    // Without the application object the program's path is unknown: nothing is kept then.
    if (!QCoreApplication::instance()) {
        return nullptr;
    }
    static const Found bundle = [] {
        Found result;
        result.path = findPath();
        if (result.path) {
            result.info = readStrings(*result.path + QStringLiteral("/Contents/Info.plist"));
        }
        return result;
    }();
    return &bundle;
}

} // namespace

std::optional<QString> path()
{
    const Found* bundle = found();
    return bundle ? bundle->path : findPath();
}

std::optional<QString> readInfoString(const QString& plistPath, const QString& key)
{
    return lookUp(readStrings(plistPath), key);
}

std::optional<QString> resourcePath(const QString& name)
{
    const auto bundle = path();
    if (!bundle) {
        return std::nullopt;
    }
    return *bundle + QStringLiteral("/Contents/Resources/") + name;
}

std::optional<QMap<QString, QString>> readStringDictionary(const QString& plistPath)
{
    return PropertyList::readStringDictionary(plistPath).toOptional();
}

std::optional<QString> infoString(const QString& key)
{
    const Found* bundle = found();
    if (!bundle || !bundle->path) {
        return std::nullopt;
    }
    return lookUp(bundle->info, key);
}

std::optional<QString> identifier()
{
    return infoString(QStringLiteral("CFBundleIdentifier"));
}

} // namespace olvane::MainBundle
