// Raw-string names of enumerations, shared by the device record files of this folder.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

namespace olvane::detail {

template <typename E, std::size_t N>
QString rawName(const std::array<const char16_t*, N>& names, E value)
{
    return QString::fromUtf16(names[std::size_t(value)]);
}

/// Exact, case-sensitive; any other text gives nothing.
template <typename E, std::size_t N>
std::optional<E> fromRawName(const std::array<const char16_t*, N>& names, const QString& raw)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (raw == QStringView(names[i])) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

} // namespace olvane::detail
