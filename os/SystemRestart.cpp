// When this computer last started, from the kernel's /proc/stat.
#include "os/SystemRestart.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace olvane {

std::optional<QDateTime> bootTimeFromProcStat(const QByteArray& text)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("btime ")) {
            continue;
        }
        bool ok = false;
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        if (!ok || seconds <= 0) {
            return std::nullopt;
        }
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    }
    return std::nullopt;
}

std::optional<QDateTime> readBootTime(const QString& root)
{
    QFile file(root + u"/proc/stat"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // /proc files report no size: read until the end, bounded.
    const QByteArray text = file.read(1 << 20);
    return bootTimeFromProcStat(text);
}

} // namespace olvane
