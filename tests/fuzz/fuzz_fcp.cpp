// File control parameters answered by the card to SELECT.
#include "Card/Tarn5.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tarn5::FileInfoType info;
    Tarn5::GetFileInfo(&info, data, size);
    if (info.sacLength > sizeof info.sac || info.expandedSacLength > sizeof info.expandedSac
        || info.nameLength > sizeof info.name)
        __builtin_trap();
    // What was read builds again within the card's limit.
    uint8_t fcp[Tarn5::kMaxFcp];
    if (Tarn5::BuildFcp(info, fcp) > Tarn5::kMaxFcp)
        __builtin_trap();
    return 0;
}
