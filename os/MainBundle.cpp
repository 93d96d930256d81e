// The application bundle and its Info.plist.
#include "os/MainBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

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

/// Calls `visit(key, node)` for each entry of a property list's top dictionary (XML or binary);
/// false when the file cannot be read or holds no dictionary.
template <typename Visit>
bool forEachEntry(const QString& plistPath, Visit visit)
{
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.read(4 * 1024 * 1024);
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        return false;
    }
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return false;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    if (!iter) {
        return true;
    }
    std::unique_ptr<void, decltype(&std::free)> iterOwner(iter, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root, iter, &key, &node);
        if (!node) {
            std::free(key);
            return true;
        }
        const QString name = QString::fromUtf8(key ? key : "");
        std::free(key);
        visit(name, node);
    }
}

/// The text of a string node.
QString stringOf(plist_t node)
{
    char* value = nullptr;
    plist_get_string_val(node, &value);
    QString text = QString::fromUtf8(value ? value : "");
    std::free(value);
    return text;
}

/// The string values of a property list's top dictionary; empty when it cannot be read.
QHash<QString, QString> readStrings(const QString& plistPath)
{
    QHash<QString, QString> strings;
    forEachEntry(plistPath, [&strings](const QString& key, plist_t node) {
        if (plist_get_node_type(node) == PLIST_STRING) {
            strings.insert(key, stringOf(node));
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
    QMap<QString, QString> values;
    bool allText = true;
    const bool read = forEachEntry(plistPath, [&](const QString& key, plist_t node) {
        if (plist_get_node_type(node) != PLIST_STRING) {
            allText = false;
        } else {
            values.insert(key, stringOf(node));
        }
    });
    if (!read || !allText) {
        return std::nullopt;
    }
    return values;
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
