/*
 * Builds attribute arrays for token library calls and keeps the memory behind them. Values to send
 * are copied in through addBytes; values to read start as addEmpty entries, get their lengths from
 * the library, then buffers from allocateValueBuffers before the second call. Pointers in the
 * array stay valid until the template is destroyed.
 */
#include "Pki/Pkcs11Template.h"

#include "Platform/SecretBytes.h"

#include <algorithm>
#include <cstring>

Pkcs11Template::~Pkcs11Template()
{
    for (Buffer& buffer : m_backingStore)
        wipeMemory(buffer.bytes.get(), buffer.size);
}

uint8_t* Pkcs11Template::store(size_t size)
{
    // At least one byte, so that an empty value still has a pointer.
    Buffer buffer{std::make_unique<uint8_t[]>(std::max<size_t>(size, 1)), size};
    // Taken before the move; the heap block keeps its address even when the vector of buffers
    // reallocates.
    uint8_t* bytes = buffer.bytes.get();
    m_backingStore.push_back(std::move(buffer));
    return bytes;
}

void Pkcs11Template::addBytes(CK_ATTRIBUTE_TYPE type, const uint8_t* data, size_t size)
{
    uint8_t* buffer = store(size);
    if (size)
        std::memcpy(buffer, data, size);
    m_attributes.push_back({type, buffer, size});
}

void Pkcs11Template::addBool(CK_ATTRIBUTE_TYPE type, bool value)
{
    const uint8_t byte = value ? CK_TRUE : CK_FALSE;
    addBytes(type, &byte, 1);
}

void Pkcs11Template::addULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    addBytes(type, reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

void Pkcs11Template::addEmpty(CK_ATTRIBUTE_TYPE type)
{
    m_attributes.push_back({type, nullptr, 0});
}

void Pkcs11Template::allocateValueBuffers()
{
    for (CK_ATTRIBUTE& attribute : m_attributes) {
        // Unavailable, or a length no buffer could have.
        if (attribute.ulValueLen >= (CK_ULONG(1) << 63))
            continue;
        attribute.pValue = store(attribute.ulValueLen);
    }
}

Bytes Pkcs11Template::value(size_t index) const
{
    const CK_ATTRIBUTE& attribute = m_attributes.at(index);
    if (attribute.pValue == nullptr)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(attribute.pValue);
    return Bytes(bytes, bytes + attribute.ulValueLen);
}
