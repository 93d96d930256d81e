// MainBundle: the application bundle this program runs from, and its Info.plist.
#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace olvane::MainBundle {

/// The bundle folder: three levels above the resolved executable (Olvane.app/Contents/MacOS/<exe>),
/// accepted only when its name ends in ".app". Nothing when the program does not run from a bundle.
std::optional<QString> path();

/// A string value of the bundle's Contents/Info.plist; nothing without a bundle or such a key.
std::optional<QString> infoString(const QString& key);

/// The bundle identifier (CFBundleIdentifier).
std::optional<QString> identifier();

/// Reads a string value from an Info.plist file (XML or binary).
std::optional<QString> readInfoString(const QString& plistPath, const QString& key);

/// A resource of the bundle (Contents/Resources/<name>); nothing without a bundle.
std::optional<QString> resourcePath(const QString& name);

/// Reads a property list (XML or binary) that must be a dictionary whose values are all strings;
/// nothing when the file cannot be read, is another type or holds any value that is not a string.
std::optional<QMap<QString, QString>> readStringDictionary(const QString& plistPath);

} // namespace olvane::MainBundle
