// The PKCS #15 record decoders and the certificate blob split, on arbitrary record bytes.
#include "Token/TokenRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The decoders' results are ignored: refusing the bytes is a normal outcome, and only a crash
    // counts as a failure.
    TokenCIAClass info(nullptr);
    info.Decode(data, size);
    TokenAODClass aod(nullptr);
    aod.Decode(data, size);
    aod.GetPINMaxLen();
    TokenCertificateClass certificate(nullptr);
    certificate.Decode(data, size);
    TokenKeyClass key(nullptr);
    key.Decode(data, size);
    TokenSecretKeyClass secret(nullptr);
    secret.Decode(data, size);
    const DataObjectType blob(size, data);
    DataObjectType value, issuer, serial, subject;
    // A successful split must account for the whole blob: its four parts, merged again, have to be
    // as long as the input. Only the length is compared, not the bytes.
    if (TokenCertificateClass::SplitCertificateData(blob, &value, &issuer, &serial, &subject) == 1) {
        DataObjectType merged;
        TokenCertificateClass::MergeCertificateData(&merged, value, issuer, serial, subject);
        if (merged.Length() != size)
            __builtin_trap();
    }
    return 0;
}
