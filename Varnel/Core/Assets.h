#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// The named colours the screens draw with.
enum class ColourAsset {
    backgroundColor, // window, sheets and fields
    selectedBackground, // the selected menu row, hovered icon buttons, switch tracks
    selectedForeground, // text and icon of the selected menu row and device
    darkBlue, // page titles
    shadowBlue, // the "Devices" header
};

QString assetName(ColourAsset colour);

// The colour as 0xAARRGGBB.
uint32_t colourArgb(ColourAsset colour);

// The image assets that navigation entries name as their icon when usePng is set, and the
// symbol names they use otherwise; the controls draw both (Views/Controls/IconProvider).
const QStringList& imageAssetNames();
const QStringList& symbolNames();
