// A certificate or data-object directory record and the content of its file, as the loader reads
// them, into the object the library lists. Input: one byte that picks the kind and the record's
// length, the record, then the file's content.
#include "Store/ObjectAttributes.h"
#include "Token/TokenObjectAttributes.h"
#include "Token/TokenRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool certificate = (data[0] & 0x80) != 0;
    const size_t recordLength = std::min<size_t>(data[0] & 0x7F, size - 1);
    const uint8_t* record = data + 1;
    const DataObjectType content(size - 1 - recordLength, record + recordLength);
    TokenCertificateClass entry(nullptr);
    if (entry.Decode(record, recordLength) != 1)
        return 0;
    auto object = std::make_unique<CK_OBJECT>();
    if (certificate)
        TokenObjectAttributes::AddCertificate(entry, content, 1, object.get());
    else
        TokenObjectAttributes::AddData(entry, content, 1, object.get());
    // Every listed object says what it is and where it lives; its value is whole or empty.
    CK_OBJECT_CLASS objectClass = 0;
    if (!ObjectUlong(object.get(), CKA_CLASS, &objectClass) || ObjectBytes(object.get(), CKA_KEY_ID).Length() != 1)
        __builtin_trap();
    const size_t value = ObjectBytes(object.get(), CKA_VALUE).Length();
    if (!certificate && value != content.Length())
        __builtin_trap();
    if (certificate && value > content.Length())
        __builtin_trap();
    return 0;
}
