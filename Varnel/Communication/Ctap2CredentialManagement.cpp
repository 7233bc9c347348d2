// Ctap2's walk over all relying parties of a key.
#include "Communication/Ctap2.h"

#include "Communication/CredentialManagement.h"

RpListReply Ctap2::enumerateRPs(const SecretBytes& token, const SSecret& secret)
{
    RpListReply out;
    const CborReply begin = sendCbor(CredentialManagementCommand::enumerateRPsBegin(pinProtocol, token, secret));
    if (begin.result != kIOReturnSuccess) {
        out.result = begin.result;
        return out;
    }
    out.result = CredentialManagementResponse::ParseCborEnumerateRPs(begin.payload, out.rps, out.total)
        ? kIOReturnSuccess
        : kIOReturnInvalid;
    if (out.total < 2)
        return out;
    // The number of requests is fixed by the first answer; a failing one does not stop the walk.
    const uint64_t requests = out.total - 1;
    const Bytes next = CredentialManagementCommand::enumerateRPsGetNextRP();
    for (uint64_t i = 0; i < requests; ++i) {
        const CborReply reply = sendCbor(next);
        if (reply.result != kIOReturnSuccess) {
            out.result = reply.result;
            continue;
        }
        out.result = CredentialManagementResponse::ParseCborEnumerateRPs(reply.payload, out.rps, out.total)
            ? kIOReturnSuccess
            : kIOReturnInvalid;
    }
    return out;
}
