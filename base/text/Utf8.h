// Strict UTF-8: text only from bytes that are entirely valid.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace olvane {

/// The text of `bytes`, or nothing when they hold any invalid or incomplete UTF-8 sequence. A
/// leading byte-order mark is dropped; empty bytes give the empty text.
std::optional<QString> strictUtf8(QByteArrayView bytes);

/// How many bytes QString::toUtf8 gives for the text, counted without encoding it (a lone
/// surrogate becomes one "?").
qsizetype utf8Length(QStringView text);

} // namespace olvane
