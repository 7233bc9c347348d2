// A key directory record (public, private or secret key) as the loader reads it, into the
// object the library lists. Input: one byte that picks the kind, then the record.
#include "Platform/SecretBytes.h"
#include "Store/ObjectAttributes.h"
#include "Token/TokenObjectAttributes.h"
#include "Token/TokenRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 3;
    auto object = std::make_unique<CK_OBJECT>();
    if (kind == 2) {
        TokenSecretKeyClass entry(nullptr);
        if (entry.Decode(data + 1, size - 1) != 1)
            return 0;
        if (!TokenObjectAttributes::AddSecretKey(entry, 1, object.get())) {
            if (!object->Nodes().empty())
                __builtin_trap(); // an unknown key is not listed at all
            return 0;
        }
        CK_ULONG length = 0;
        if (!ObjectUlong(object.get(), CKA_VALUE_LEN, &length) || length == 0 || object->GetAttribute(CKA_VALUE))
            __builtin_trap(); // a card key's value never reaches memory
    } else {
        TokenKeyClass entry(nullptr);
        if (entry.Decode(data + 1, size - 1) != 1)
            return 0;
        const SecretBytes point(data + 1, (size - 1) / 2);
        if (kind == 0)
            TokenObjectAttributes::AddEccPublicKey(entry, point, object.get());
        else
            TokenObjectAttributes::AddEccPrivateKey(entry, object.get());
        if (kind == 1 && object->GetAttribute(CKA_VALUE))
            __builtin_trap();
    }
    // Whatever the flags say, a key never claims to have been unextractable while it is extractable.
    const bool extractable = ObjectBool(object.get(), CKA_EXTRACTABLE, false);
    if (extractable && ObjectBool(object.get(), CKA_NEVER_EXTRACTABLE, false))
        __builtin_trap();
    return 0;
}
