#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

// An enumeration whose cases carry a text: one entry per case, in declaration order.
template <typename Enum> struct RawValueEntry {
    Enum value;
    const char* text; // UTF-8
};

// Whether entry i holds case i for every i and the table covers the cases up to last.
template <typename Enum, std::size_t N>
constexpr bool followsDeclarationOrder(const RawValueEntry<Enum> (&entries)[N], Enum last)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(entries[i].value) != i)
            return false;
    }
    return N == static_cast<std::size_t>(last) + 1;
}

template <typename Enum, std::size_t N> constexpr std::array<Enum, N> casesOf(const RawValueEntry<Enum> (&entries)[N])
{
    std::array<Enum, N> cases{};
    for (std::size_t i = 0; i < N; ++i)
        cases[i] = entries[i].value;
    return cases;
}

template <typename Enum, std::size_t N> QString textOf(const RawValueEntry<Enum> (&entries)[N], Enum value)
{
    return QString::fromUtf8(entries[static_cast<std::size_t>(value)].text);
}

// The case whose text equals this text exactly; none for any other text.
template <typename Enum, std::size_t N>
std::optional<Enum> caseWithText(const RawValueEntry<Enum> (&entries)[N], QStringView text)
{
    for (const RawValueEntry<Enum>& entry : entries) {
        if (text == QString::fromUtf8(entry.text))
            return entry.value;
    }
    return std::nullopt;
}
