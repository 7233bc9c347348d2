// Ctap2's walk over all relying parties of a key.
#include "Communication/Ctap2.h"

#include "Communication/Cbor.h"
#include "Communication/CredentialManagement.h"

#include <algorithm>

namespace {

// A key without discoverable credentials answers the first request with NO_CREDENTIALS, or (some
// keys) with no map or an empty one: that is a key without relying parties, not a failure.
bool withoutCredentials(const CborReply& begin)
{
    if (begin.statusFromKey && begin.status == CTAPHID_ERROR_CODE::CTAP2_ERR_NO_CREDENTIALS)
        return true;
    if (begin.result != kIOReturnSuccess)
        return false;
    if (begin.payload.empty())
        return true;
    const auto answer = decodeCbor(begin.payload);
    return answer && answer->map() && answer->map()->empty();
}

} // namespace

RpListReply Ctap2::enumerateRPs(const SecretBytes& token, const SSecret& secret, uint64_t limit)
{
    RpListReply out;
    const CborReply begin = sendCbor(
        CredentialManagementCommand::enumerateRPsBegin(m_credentialManagementCommand, pinProtocol, token, secret));
    if (withoutCredentials(begin))
        return out;
    if (begin.result != kIOReturnSuccess) {
        out.result = begin.result;
        return out;
    }
    out.result = CredentialManagementResponse::ParseCborEnumerateRPs(begin.payload, out.rps, out.total)
        ? kIOReturnSuccess
        : kIOReturnInvalid;
    if (out.total < 2 || limit < 2)
        return out;
    // The number of requests is fixed by the first answer, within the caller's limit; a refusal
    // does not stop the walk, an answer that never came does.
    const uint64_t requests = std::min(out.total, limit) - 1;
    const Bytes next = CredentialManagementCommand::enumerateRPsGetNextRP(m_credentialManagementCommand);
    for (uint64_t i = 0; i < requests; ++i) {
        const CborReply reply = sendCbor(next);
        if (reply.result != kIOReturnSuccess) {
            out.result = reply.result;
            if (!reply.statusFromKey)
                break;
            continue;
        }
        out.result = CredentialManagementResponse::ParseCborEnumerateRPs(reply.payload, out.rps, out.total)
            ? kIOReturnSuccess
            : kIOReturnInvalid;
    }
    return out;
}
