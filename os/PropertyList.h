// PropertyList: property lists (XML or binary) parsed with libplist, and their texts read whole.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <plist/plist.h>

#include <functional>
#include <memory>
#include <type_traits>

namespace olvane::PropertyList {

struct Free
{
    void operator()(plist_t node) const { plist_free(node); }
};
/// A parsed property list, freed with its owner.
using Document = std::unique_ptr<std::remove_pointer_t<plist_t>, Free>;

/// Parses XML or binary bytes; null when they are neither.
Document parse(const QByteArray& bytes);

/// Parses the file at `path` (its first 4 MiB); null when it cannot be read or parsed.
Document parseFile(const QString& path);

/// Calls `visit(key, node)` for each entry of a dictionary node, in the document's order.
void forEachEntry(plist_t dictionary,
                  const std::function<void(const QString& key, plist_t node)>& visit);

/// The text of a string node, read with its length. Fails for a missing node or one that is no
/// string ("notText"), and for a text holding a NUL character ("nul"): cut at the NUL it would
/// say less than the file does, and libplist's own copy of such a text stops the process.
Result<QString> text(plist_t node);

/// A parsed property list that must be a dictionary whose values are all texts. The error's
/// message says why not: it is no dictionary, or which key holds no usable text.
Result<QMap<QString, QString>> stringDictionary(plist_t root);

/// `stringDictionary` of the file at `path`; also fails when it cannot be read or parsed.
Result<QMap<QString, QString>> readStringDictionary(const QString& path);

} // namespace olvane::PropertyList
