// Reads arbitrary bytes as the answers a key gives to authenticatorGetInfo, clientPIN, credential
// management and bio enrolment. The parsers may refuse them, never misread or crash.
#include "Communication/BioEnrollment.h"
#include "Communication/CredentialManagement.h"
#include "Communication/Info.h"
#include "Communication/PinCommand.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parsers report refusals on standard output; the fuzzer needs none of it.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes answer(data, data + size);
    if (const auto parsed = parseInfo(answer)) {
        const PinProtocol chosen = choosePinProtocol(parsed->info.pinUvAuthProtocols);
        if (chosen != PinProtocol::none && chosen != PinProtocol::one && chosen != PinProtocol::two)
            std::abort();
        if (!parsed->info.aaguid.empty() && parsed->info.aaguid.size() != 36)
            std::abort();
    }
    uint64_t pinRetries = 0;
    uint64_t uvRetries = 0;
    (void)PinResponse::parseCborPinGetRetries(answer, pinRetries, uvRetries);
    (void)PinResponse::parseCborPinGetKeyAgreement(answer);
    (void)PinResponse::parseCborPinGetPinToken(answer);

    (void)CredentialManagementResponse::ParseCborGetCredsMetaData(answer);
    std::vector<RpInfo> rps;
    uint64_t totalRps = 0;
    (void)CredentialManagementResponse::ParseCborEnumerateRPs(answer, rps, totalRps);
    // One row at most, and a row exactly when a total is known.
    if (rps.size() > 1 || (rps.size() == 1) != (totalRps != 0))
        std::abort();
    std::vector<CredentialInfo> credentials;
    uint64_t totalCredentials = 0;
    const bool credentialParsed
        = CredentialManagementResponse::ParseCborEnumerateCredentials(answer, credentials, totalCredentials);
    if (credentials.size() != (credentialParsed ? 1u : 0u))
        std::abort();

    const auto bio = BioEnrollmentResponse::parseCborBioEnrollment(answer);
    if (bio.lastEnrollSampleStatus && static_cast<uint64_t>(*bio.lastEnrollSampleStatus) == 0x0C)
        std::abort();
    return 0;
}
