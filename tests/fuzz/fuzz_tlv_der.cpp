// DER searched for a tag: every length read must stay inside the data.
#include "Base/Global.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t tag = data[0];
    size_t position = 0;
    DataObjectType found;
    // Walk every match: the search restarts after the object it found.
    for (int round = 0; round < 64; ++round) {
        if (!GlobalClass::GetDerTlv(data + 1, &position, size - 1, tag, &found))
            break;
        if (position + found.Length() > size - 1)
            __builtin_trap();
        position += found.Length();
    }
    return 0;
}
