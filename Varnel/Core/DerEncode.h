#pragma once

#include "Platform/Bytes.h"

// The DER of a libcrypto object through its i2d function; empty when it encodes nothing. Encoded
// straight into the result, which may be SecretBytes for a key: nothing is copied or left behind.
template <typename Result = Bytes, typename T, typename Encode> Result derEncode(T* object, Encode i2d)
{
    const int length = object ? i2d(object, nullptr) : 0;
    if (length < 1)
        return {};
    Result der;
    der.resize(static_cast<size_t>(length));
    unsigned char* out = der.data();
    if (i2d(object, &out) != length)
        return {};
    return der;
}
