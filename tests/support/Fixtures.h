// Loading test fixtures from tests/fixtures/ of the source tree.
#pragma once

#include <QByteArray>
#include <QString>

namespace olvane::test {

/// The absolute path of `relative` below tests/fixtures/.
QString fixturePath(const QString& relative);
/// The bytes of a fixture; fails the test when it cannot be read.
QByteArray fixture(const QString& relative);
/// The absolute path of `relative` below the source tree (e.g. "resources/finding-catalogue.json").
QString sourcePath(const QString& relative);

} // namespace olvane::test
