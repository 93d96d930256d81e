// SystemRestart: asking the system to restart this computer, and when it last started.
#pragma once

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// Asks the system to restart now, the person confirming where the system wants it.
class SystemRestart
{
public:
    virtual ~SystemRestart() = default;
    /// Nothing when the request was accepted, otherwise what went wrong.
    virtual QCoro::Task<std::optional<QString>> restart() = 0;
};

/// When the system last started: "btime" of `<root>/proc/stat` (whole seconds since 1970, UTC);
/// nothing when the file or the line cannot be read.
std::optional<QDateTime> readBootTime(const QString& root);
/// The "btime" line of /proc/stat's text.
std::optional<QDateTime> bootTimeFromProcStat(const QByteArray& text);

} // namespace olvane
