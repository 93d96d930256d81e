// Property lists parsed with libplist, and their texts read whole.
#include "os/PropertyList.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace olvane::PropertyList {

namespace {

using namespace Qt::StringLiterals;

constexpr qint64 kLargestFile = 4 * 1024 * 1024;

} // namespace

Document parse(const QByteArray& bytes)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return Document(root);
}

Document parseFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    return parse(file.read(kLargestFile));
}

Result<QString> text(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return Error{u"notText"_s, u"is not a text"_s};
    }
    uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    if (!bytes) {
        return QString();
    }
    if (std::memchr(bytes, '\0', static_cast<std::size_t>(length)) != nullptr) {
        return Error{u"nul"_s, u"holds a NUL character"_s};
    }
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

void forEachEntry(plist_t dictionary,
                  const std::function<void(const QString& key, plist_t node)>& visit)
{
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT) {
        return;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dictionary, &iter);
    if (!iter) {
        return;
    }
    const std::unique_ptr<void, decltype(&std::free)> iterOwner(iter, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(dictionary, iter, &key, &node);
        const QString name = QString::fromUtf8(key ? key : "");
        std::free(key);
        if (!node) {
            return;
        }
        visit(name, node);
    }
}

Result<QMap<QString, QString>> stringDictionary(plist_t root)
{
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        return Error{u"notDictionary"_s, u"is not a property list dictionary"_s};
    }
    QMap<QString, QString> values;
    std::optional<Error> refused;
    forEachEntry(root, [&](const QString& key, plist_t node) {
        if (refused) {
            return;
        }
        Result<QString> value = text(node);
        if (!value) {
            // The key is the file owner's own text, as the value would be.
            refused =
                Error{value.error().code, u"the value of %1 %2"_s.arg(key, value.error().message)};
            return;
        }
        values.insert(key, std::move(value).value());
    });
    if (refused) {
        return *refused;
    }
    return values;
}

Result<QMap<QString, QString>> readStringDictionary(const QString& path)
{
    const Document root = parseFile(path);
    if (!root) {
        return Error{u"unreadable"_s, u"cannot be read as a property list"_s};
    }
    return stringDictionary(root.get());
}

} // namespace olvane::PropertyList
