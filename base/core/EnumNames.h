// Raw string names of enumerations: one table of names per enum, in declaration order.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

namespace olvane {

/// The raw name of `value` in `names`, the enum's cases in declaration order.
template <typename E, std::size_t N>
QString enumName(const std::array<const char16_t*, N>& names, E value)
{
    return QString::fromUtf16(names[std::size_t(value)]);
}

/// Exact, case-sensitive; any other text gives nothing.
template <typename E, std::size_t N>
std::optional<E> enumFromName(const std::array<const char16_t*, N>& names, QStringView raw)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (raw == QStringView(names[i])) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

} // namespace olvane
