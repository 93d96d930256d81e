// WholePattern: a validation pattern that a table of them can name at namespace scope, compiled on
// first use.
#pragma once

#include "base/text/Regex.h"

#include <QString>

#include <mutex>
#include <optional>

namespace olvane {

/// A pattern that a whole value must match (Regex::matches, so a trailing newline never passes).
/// Compiled once, on the first check from any thread.
class WholePattern
{
public:
    explicit constexpr WholePattern(const char16_t* pattern)
        : m_pattern(pattern)
    {}
    WholePattern(const WholePattern&) = delete;
    WholePattern& operator=(const WholePattern&) = delete;

    /// Whether all of `text` matches; false when the pattern could not run on it.
    bool matches(const QString& text) const;

private:
    const char16_t* m_pattern;
    mutable std::once_flag m_compiled;
    mutable std::optional<Regex> m_regex;
};

} // namespace olvane
