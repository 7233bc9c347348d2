#pragma once

// The key models; unknown until identification picks one. The model table's key.
enum class DeviceType { unknown, lumora, lumoraNFC, lumoraPlus, lumoraPlus2, lumoraPlusBio };
