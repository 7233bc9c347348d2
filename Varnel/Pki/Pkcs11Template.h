#pragma once

#include "Platform/Bytes.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// An attribute array for one PKCS #11 call that owns the buffers its values point to. The buffers
// are wiped when the template goes, since some carry private key values.
class Pkcs11Template {
public:
    Pkcs11Template() = default;
    ~Pkcs11Template();
    Pkcs11Template(const Pkcs11Template&) = delete;
    Pkcs11Template& operator=(const Pkcs11Template&) = delete;

    // A copy of exactly the bytes; no bytes still give a pointer, never a null one.
    void addBytes(CK_ATTRIBUTE_TYPE type, const uint8_t* data, size_t size);
    void addBytes(CK_ATTRIBUTE_TYPE type, const Bytes& bytes) { addBytes(type, bytes.data(), bytes.size()); }
    void addBool(CK_ATTRIBUTE_TYPE type, bool value);
    // Machine order, as CK_ULONG.
    void addULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    // An attribute with no buffer, for the library to report its length.
    void addEmpty(CK_ATTRIBUTE_TYPE type);
    // A zeroed buffer of the reported length for every attribute whose length is known.
    void allocateValueBuffers();

    CK_ATTRIBUTE* data() { return m_attributes.empty() ? nullptr : m_attributes.data(); }
    CK_ULONG count() const { return m_attributes.size(); }
    const std::vector<CK_ATTRIBUTE>& attributes() const { return m_attributes; }
    // The value of the attribute at the index as bytes; empty when it has no buffer.
    Bytes value(size_t index) const;

private:
    uint8_t* store(size_t size);

    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    std::vector<CK_ATTRIBUTE> m_attributes;
    std::vector<Buffer> m_backingStore;
};
