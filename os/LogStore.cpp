// Anchors of the log store interfaces, and the names a program's entries carry.
#include "os/LogStore.h"

#include "base/text/Utf8.h"

namespace olvane {

LogStoreReader::~LogStoreReader() = default;
LogStore::~LogStore() = default;

Result<std::unique_ptr<LogStoreReader>> LogStore::openSpan(std::int64_t, std::int64_t) const
{
    return open();
}

bool LogStore::readable() const
{
    return true;
}

QStringList journalProcessNames(const QString& program)
{
    QStringList names{program};
    const QByteArray bytes = program.toUtf8();
    if (bytes.size() > kKernelProcessNameBytes) {
        if (const auto kernelName = strictUtf8(bytes.left(kKernelProcessNameBytes))) {
            names.append(*kernelName);
        }
    }
    return names;
}

} // namespace olvane
