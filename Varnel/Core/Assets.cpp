/*
 * Holds the fixed names and values of the colours, icons and symbols. A colour's enumerator value
 * is its index into the value table, so a new colour needs an entry at the same place in both
 * colour tables. The image and symbol lists are built on first use and handed out by reference.
 */
#include "Core/Assets.h"

#include "Core/RawValueTable.h"

#include <iterator>

namespace {

constexpr RawValueEntry<ColourAsset> kColourNames[] = {
    {ColourAsset::backgroundColor, "backgroundColor"},
    {ColourAsset::selectedBackground, "selectedBackground"},
    {ColourAsset::selectedForeground, "selectedForeground"},
    {ColourAsset::darkBlue, "darkBlue"},
    {ColourAsset::shadowBlue, "shadowBlue"},
};
static_assert(followsDeclarationOrder(kColourNames, ColourAsset::shadowBlue));

constexpr uint32_t kColourValues[] = {
    0xFFF5F6F8, // backgroundColor: light grey
    0xFF3F7BD6, // selectedBackground: mid blue, under white text and the white switch thumb
    0xFFFFFFFF, // selectedForeground: white
    0xFF1E3A66, // darkBlue
    0xFF5A7BA6, // shadowBlue
};
// Compares the counts only; the order of the values has to be kept by hand.
static_assert(std::size(kColourValues) == std::size(kColourNames));

} // namespace

QString assetName(ColourAsset colour)
{
    return textOf(kColourNames, colour);
}

uint32_t colourArgb(ColourAsset colour)
{
    // darkBlue is the fourth enumerator, so index 3 gives 0xFF1E3A66.
    return kColourValues[static_cast<size_t>(colour)];
}

const QStringList& imageAssetNames()
{
    static const QStringList names{"OTP", "Initialization", "Document", "Management", "FactoryReset", "ChangePIN",
        "Unlocked", "Tag", "SoPIN", "UserPIN"};
    return names;
}

const QStringList& symbolNames()
{
    static const QStringList names{"square.grid.2x2", "key.horizontal", "touchid", "house", "exclamationmark.circle"};
    return names;
}
