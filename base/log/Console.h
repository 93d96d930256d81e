// Console lines: the program's own plain output on stdout, capturable in tests.
#pragma once

#include <QString>

#include <functional>

namespace olvane::Console {

/// Writes one line to stdout (UTF-8, newline appended, flushed). Lines never interleave.
void line(const QString& text);

/// Sends lines to a writer instead (tests); an empty function restores stdout. The writer is
/// called under the console lock, so it must not call line() itself.
void setWriter(std::function<void(const QString&)> writer);

} // namespace olvane::Console
