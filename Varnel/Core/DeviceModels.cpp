/*
 * Holds the model table and resolves an AAGUID by walking it in DeviceType order, the order in
 * which std::map iterates. A threshold match ends the walk; a kNever row is only remembered as the
 * fallback.
 */
#include "Core/DeviceModels.h"

#include "Core/VersionUtils.h"

#include <vector>

namespace {

const QString kNever = QStringLiteral("999.99.99");

} // namespace

const std::map<DeviceType, DeviceProperties>& kyvDevices()
{
    static const std::map<DeviceType, DeviceProperties> table{
        {DeviceType::lumora, {"7d3e1a90-4c2b-4e8f-9a61-0b5c2d8e4f17", "Lumora", "1.00.00.15", kNever, {}}},
        {DeviceType::lumoraNFC, {"2f8b6c14-9d07-4a3e-8c25-61e0b7d9a3c4", "Lumora NFC Card", "1.00.00.8", kNever, {}}},
        {DeviceType::lumoraPlus, {"e41c7b52-3a96-4d08-b1f7-8c2e05a9d6b3", "Lumora+", "1.00.00.0", kNever, {}}},
        {DeviceType::lumoraPlus2, {"e41c7b52-3a96-4d08-b1f7-8c2e05a9d6b3", "Lumora+ II", "1.00.00.0", "1.04.00.0", {}}},
        {DeviceType::lumoraPlusBio, {"5a09d3e7-b618-4f2c-a4d0-97c3e1b85f26", "Lumora+ Bio", "1.00.00.0", kNever, {}}},
    };
    return table;
}

DeviceType modelForAaguid(const QString& aaguid, const QString& firmware)
{
    // The table's ids are lower-case and compared exactly.
    const QString wanted = aaguid.toLower();
    DeviceType fallback = DeviceType::unknown;
    for (const auto& [type, properties] : kyvDevices()) {
        if (properties.id != wanted)
            continue;
        if (properties.pkiMinVersion == kNever) {
            if (fallback == DeviceType::unknown)
                fallback = type;
            continue;
        }
        if (VersionUtils::compare(firmware, properties.pkiMinVersion) >= 0)
            return type;
    }
    return fallback;
}
