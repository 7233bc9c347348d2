#pragma once

#include "Platform/Bytes.h"

// The DER of a libcrypto object through its i2d function; empty when it encodes nothing.
template <typename T, typename Encode> Bytes derEncode(T* object, Encode i2d)
{
    const int length = object ? i2d(object, nullptr) : 0;
    if (length < 1)
        return {};
    Bytes bytes(static_cast<size_t>(length), 0);
    unsigned char* out = bytes.data();
    return i2d(object, &out) == length ? bytes : Bytes();
}
