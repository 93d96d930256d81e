// Anchors of the log store interfaces.
#include "os/LogStore.h"

namespace olvane {

LogStoreReader::~LogStoreReader() = default;
LogStore::~LogStore() = default;

Result<std::unique_ptr<LogStoreReader>> LogStore::openSpan(std::int64_t, std::int64_t) const
{
    return open();
}

} // namespace olvane
