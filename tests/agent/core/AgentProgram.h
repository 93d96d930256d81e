// AgentProgram: the agent program the process tests start, and a file writer for their roots.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace olvane::test {

// Another build of the agent (a release one, to measure it) may be named in the environment.
inline const QString kAgentProgram =
    qEnvironmentVariable("OLVANE_AGENT_PROGRAM", QStringLiteral(OLVANE_AGENT_PROGRAM));

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace olvane::test
