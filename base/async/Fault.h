// Faults of asynchronous work: an exception that escaped a task, described and logged.
#pragma once

#include <QString>

#include <exception>

namespace olvane {

/// What the exception says ("unknown exception" when it is not a std::exception), logged at the
/// fault level with `where` (a fixed text naming the kind of work). Returns the description.
QString reportFault(const char* where, std::exception_ptr exception);

/// The error code of work that ended by throwing.
inline constexpr auto kFaultCode = u"fault";

} // namespace olvane
