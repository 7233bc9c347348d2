#include "Core/Assets.h"

#include "Core/RawValueTable.h"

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
    0xFFDCE6F5, // selectedBackground: pale blue
    0xFF1A5FB4, // selectedForeground: blue
    0xFF1B3A6B, // darkBlue: page titles
    0xFF5A7394, // shadowBlue: muted blue-grey
};

} // namespace

QString assetName(ColourAsset colour)
{
    return textOf(kColourNames, colour);
}

uint32_t colourArgb(ColourAsset colour)
{
    return kColourValues[static_cast<size_t>(colour)];
}

const QStringList& imageAssetNames()
{
    static const QStringList names{"OTP", "Initialization", "Document", "Management", "FactoryReset",
                                   "ChangePIN", "Unlocked", "Tag", "SoPIN", "UserPIN"};
    return names;
}

const QStringList& symbolNames()
{
    static const QStringList names{"square.grid.2x2", "key.horizontal", "touchid", "house", "exclamationmark.circle"};
    return names;
}

QString iconResourcePath(const QString& iconKind)
{
    return QStringLiteral(":/icons/%1.svg").arg(iconKind);
}
