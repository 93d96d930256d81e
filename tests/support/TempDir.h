// TempDir: a temporary folder for one test, removed afterwards.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace olvane::test {

class TempDir
{
public:
    TempDir()
        : m_dir(QDir::tempPath() + QStringLiteral("/olvane-test-XXXXXX"))
    {}

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};

} // namespace olvane::test
