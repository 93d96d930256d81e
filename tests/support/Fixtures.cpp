// Loading test fixtures.
#include "tests/support/Fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace olvane::test {

// Builds paths below a source root and reads fixtures there; a non-empty OLVANE_SOURCE_DIR
// environment variable wins over the compiled-in macro.
QString sourcePath(const QString& relative)
{
    QString root = qEnvironmentVariable("OLVANE_SOURCE_DIR");
    if (root.isEmpty()) {
        root = QStringLiteral(OLVANE_SOURCE_DIR);
    }
    return root + QLatin1Char('/') + relative;
}

QString fixturePath(const QString& relative)
{
    return sourcePath(QStringLiteral("tests/fixtures/") + relative);
}

QByteArray fixture(const QString& relative)
{
    QFile file(fixturePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "fixture missing: " << relative.toStdString();
        // ADD_FAILURE does not stop the test, so the caller carries on with empty bytes.
        return {};
    }
    return file.readAll();
}

} // namespace olvane::test
