// Anchors of the log store interfaces.
#include "os/LogStore.h"

namespace olvane {

LogStoreReader::~LogStoreReader() = default;
LogStore::~LogStore() = default;

} // namespace olvane
