// The mechanism parameters and key values the signature functions parse: PSS parameters, EC points
// with or without their DER wrapping, and the PSS encoding's check of a public-key result.
// Input: one byte that picks the parser, then its input.
#include "Sessions/SignatureKeys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 0) {
        // Any parameter length, the exact one included.
        std::vector<uint8_t> parameter(data, data + size);
        CK_MECHANISM mechanism{
            CKM_RSA_PKCS_PSS, parameter.empty() ? nullptr : parameter.data(), static_cast<CK_ULONG>(parameter.size())};
        SignatureOperation operation;
        if (SignatureKeys::TakePssParameters(&mechanism, &operation) == CKR_OK
            && SignatureKeys::PssHashLength(operation.pssHash) == 0)
            __builtin_trap(); // an accepted hash has a length
    } else if (kind == 1) {
        const Bytes point = SignatureKeys::RawEcPoint(data, size);
        if (point.size() > size)
            __builtin_trap();
    } else if (size >= 4) {
        // A PSS check over what a public-key operation might give, for SHA-256 with MGF1-SHA-256.
        SignatureOperation operation;
        operation.pssHash = CKM_SHA256;
        operation.pssMgf = CKG_MGF1_SHA256;
        operation.pssSaltLength = data[0] % 64;
        const size_t bits = 8 * (size - 1) - (data[1] % 8);
        uint8_t hash[32] = {};
        SignatureKeys::PssVerify(operation, hash, sizeof hash, bits, data + 1, size - 1);
    }
    return 0;
}
