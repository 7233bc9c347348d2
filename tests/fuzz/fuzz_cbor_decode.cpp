// Decodes arbitrary bytes as a key's CBOR answer. Whatever decodes must re-encode and decode
// to the same value: the codec may refuse input, never misread it.
#include "Communication/Cbor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto value = decodeCbor(data, size);
    if (!value)
        return 0;
    const Bytes encoded = encodeCbor(*value, false);
    const auto again = decodeCbor(encoded);
    if (!again || !(*again == *value))
        std::abort();
    if (const auto* map = value->map())
        (void)encodeCanonicalCborMap(*map);
    return 0;
}
