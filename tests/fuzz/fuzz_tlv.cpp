// BER-TLV data from the card: GetTLV's in-place length repair and FillTLVs over nested templates.
#include "Base/Global.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer(data, data + size);
    uint16_t tag = 0;
    size_t length = 0;
    if (const uint8_t* value = GlobalClass::GetTLV(buffer.data(), buffer.size(), &tag, &length)) {
        // The value must lie inside the region.
        if (value < buffer.data() || value + length > buffer.data() + buffer.size())
            __builtin_trap();
    }

    buffer.assign(data, data + size);
    GlobalClass::_tlvstruct inner[3];
    inner[0].tag = 0x80;
    inner[1].tag = 0x80;
    inner[2].tag = 0x04;
    GlobalClass::_tlvstruct outer[4];
    outer[0].tag = 0x30;
    outer[0].nested = inner;
    outer[0].nestedCount = 3;
    outer[1].tag = 0x04;
    outer[2].tag = 0xBF20;
    outer[3].tag = 0x02;
    GlobalClass::FillTLVs(buffer.data(), buffer.size(), outer, 4);
    for (const auto& entry : outer) {
        if (entry.value != nullptr
            && (entry.value < buffer.data() || entry.value + entry.length > buffer.data() + buffer.size()))
            __builtin_trap();
    }
    // Writing back what was read must fit the size it announces.
    for (auto& entry : outer)
        entry.nested = nullptr;
    size_t needed = 0;
    GlobalClass::BuildTLV(outer, 4, 0x30, nullptr, 0, &needed);
    std::vector<uint8_t> out(needed);
    if (needed > 0 && GlobalClass::BuildTLV(outer, 4, 0x30, out.data(), out.size(), &needed) != out.size())
        __builtin_trap();
    return 0;
}
