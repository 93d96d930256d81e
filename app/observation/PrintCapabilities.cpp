// Print records: raw names of the printer status and job state.
#include "app/observation/PrintCapabilities.h"

#include "base/core/EnumNames.h"

namespace olvane {
namespace {

// Maps printer statuses and job states to raw names and back, with one table for each enum. Names
// follow the enumerators' order, so State::held, value 2, is u"held"; table and enum must change
// together.
constexpr std::array kStatusNames = {u"idle", u"printing", u"stopped", u"offline", u"unknown"};
constexpr std::array kStateNames = {u"pending", u"processing", u"held", u"aborted", u"unknown"};

} // namespace

PrintCapabilities::~PrintCapabilities() = default;

QString toString(PrinterInfo::Status status)
{
    return enumName(kStatusNames, status);
}

// "unknown" is itself a listed name and gives Status::unknown, not an empty optional.
std::optional<PrinterInfo::Status> printerStatusFromString(const QString& raw)
{
    return enumFromName<PrinterInfo::Status>(kStatusNames, raw);
}

QString toString(PrintJob::State state)
{
    return enumName(kStateNames, state);
}

std::optional<PrintJob::State> printJobStateFromString(const QString& raw)
{
    return enumFromName<PrintJob::State>(kStateNames, raw);
}

} // namespace olvane
