// CharSet: a set of characters written in the regular-expression engine's set syntax.
#pragma once

#include "base/core/Result.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace olvane {

/// The characters a set like "[\p{L}-]" matches in a Regex, with the same Unicode data, so code
/// that scans text by hand can agree with a pattern character for character. Ranges and \p{..}
/// properties read as in a pattern; the pattern shorthands \s, \d and \w do not (write
/// \p{White_Space} and the like). Immutable; copies share the set and may be used from any thread.
class CharSet
{
public:
    /// Compiles `pattern`; with `caseInsensitive`, the set is closed over case as it is inside a
    /// pattern compiled with Regex::Option::CaseInsensitive.
    static Result<CharSet> compile(const QString& pattern, bool caseInsensitive = false);

    bool contains(char32_t c) const
    {
        if (c < 0x10000) {
            return (m_bmp->at(c >> 6) >> (c & 63)) & 1u;
        }
        return containsSupplementary(c);
    }

private:
    struct Supplementary;
    CharSet() = default;
    bool containsSupplementary(char32_t c) const;

    std::shared_ptr<const std::array<std::uint64_t, 1024>> m_bmp;
    std::shared_ptr<const Supplementary> m_supplementary;
};

} // namespace olvane
