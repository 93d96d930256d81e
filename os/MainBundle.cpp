// The application bundle and its Info.plist.
#include "os/MainBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace olvane::MainBundle {

std::optional<QString> path()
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

std::optional<QString> readInfoString(const QString& plistPath, const QString& key)
{
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(4 * 1024 * 1024);
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        return std::nullopt;
    }
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    plist_t node = plist_dict_get_item(root, key.toUtf8().constData());
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) {
        return std::nullopt;
    }
    QString result = QString::fromUtf8(value);
    std::free(value);
    return result;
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
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(4 * 1024 * 1024);
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        return std::nullopt;
    }
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    QMap<QString, QString> values;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    if (!iter) {
        return values;
    }
    std::unique_ptr<void, decltype(&std::free)> iterOwner(iter, &std::free);
    bool allText = true;
    for (;;) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root, iter, &key, &node);
        if (!node) {
            std::free(key);
            break;
        }
        const QString name = QString::fromUtf8(key ? key : "");
        std::free(key);
        if (plist_get_node_type(node) != PLIST_STRING) {
            allText = false;
            continue;
        }
        char* value = nullptr;
        plist_get_string_val(node, &value);
        values.insert(name, QString::fromUtf8(value ? value : ""));
        std::free(value);
    }
    if (!allText) {
        return std::nullopt;
    }
    return values;
}

std::optional<QString> infoString(const QString& key)
{
    const auto bundle = path();
    if (!bundle) {
        return std::nullopt;
    }
    return readInfoString(*bundle + QStringLiteral("/Contents/Info.plist"), key);
}

std::optional<QString> identifier()
{
    return infoString(QStringLiteral("CFBundleIdentifier"));
}

} // namespace olvane::MainBundle
