// Reads arbitrary bytes as DER elements, as certificate names and as a whole certificate. The
// readers may refuse them, never read past the bytes or crash.
#include "Core/DerParser.h"

#include <cstdlib>

using namespace DerParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes bytes(data, data + size);
    for (size_t offset = 0; offset <= size; ++offset) {
        const std::optional<DerElement> element = readTlv(bytes, offset);
        if (element
            && (element->totalLength > size - offset
                || element->valueOffset + element->valueLength != element->totalLength))
            std::abort();
    }
    // The sets read are whole and kept as they are: reversing twice gives them back.
    const Bytes reversed = reverseRdnOrder(bytes);
    if (reversed.size() > size || reverseRdnOrder(reverseRdnOrder(reversed)) != reversed)
        std::abort();
    nameText(bytes);
    commonName(bytes);
    parseTbs(bytes);
    return 0;
}
