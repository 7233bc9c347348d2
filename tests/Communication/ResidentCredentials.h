#pragma once

// Discoverable credentials for the tests that need some on a key, and their removal: the key
// keeps none of a test's credentials.
#include "Communication/AuthenToken.h"
#include "Communication/Cbor.h"
#include "Communication/CredentialManagement.h"
#include "Communication/Ctap2.h"
#include "Communication/SSecret.h"
#include "KeyUnderTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keytest {

// A discoverable credential made with the token's permission: the fixture for credential management.
inline IoReturn makeResidentCredential(Ctap2& ctap2, const SecretBytes& token, const SSecret& secret,
    const std::string& rpId, const Bytes& userId, const std::string& userName, bool withRpName = true,
    const std::string& rpName = {})
{
    const Bytes clientDataHash = sha256(Bytes(userId.begin(), userId.end()));
    CborValue::Map rp{{"id", rpId}};
    if (withRpName)
        rp.emplace_back("name", rpName.empty() ? rpId : rpName);
    Bytes request{0x01};
    appendBytes(request,
        encodeCanonicalCborMap({
            {1, clientDataHash},
            {2, rp},
            {3, CborValue::Map{{"id", userId}, {"name", userName}, {"displayName", userName}}},
            {4, CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}}}},
            {7, CborValue::Map{{"rk", true}}},
            {8, secret.authenticate(token, clientDataHash)},
            {9, CborValue(rawValue(ctap2.pinProtocol))},
        }));
    return ctap2.sendCbor(request).result;
}

// The same with a token of its own, got with the PIN.
inline IoReturn makeResidentCredentialWithPin(
    Ctap2& ctap2, const SecretBytes& pin, const std::string& rpId, const Bytes& userId, const std::string& userName)
{
    AuthenToken authen(ctap2);
    const IoReturn token = authen.getToken(pin, Permission::makeCredential);
    if (token != kIOReturnSuccess)
        return token;
    return makeResidentCredential(ctap2, authen.token, *authen.sharedSecret, rpId, userId, userName);
}

// Deletes the credentials of the given relying parties when it goes: the key keeps none of a test's.
class CredentialCleanup {
public:
    CredentialCleanup(Ctap2& ctap2, std::vector<std::string> rpIds)
        : m_ctap2(ctap2)
        , m_rpIds(std::move(rpIds))
    {
    }
    ~CredentialCleanup() { removeCredentials(m_ctap2, m_rpIds); }

    // Deletes every credential of the relying parties, with a token from the test PIN.
    static void removeCredentials(Ctap2& ctap2, const std::vector<std::string>& rpIds)
    {
        testing::internal::CaptureStdout();
        AuthenToken authen(ctap2);
        if (authen.getToken(testPin(), Permission::CredentialManagement) == kIOReturnSuccess) {
            for (const std::string& rpId : rpIds)
                removeAll(ctap2, authen, sha256(Bytes(rpId.begin(), rpId.end())));
        }
        testing::internal::GetCapturedStdout();
    }

private:
    static void removeAll(Ctap2& ctap2, const AuthenToken& authen, const Bytes& rpIdHash)
    {
        const uint8_t command = ctap2.credentialManagementCommand();
        const PinProtocol p = ctap2.pinProtocol;
        CborReply reply = ctap2.sendCbor(CredentialManagementCommand::enumerateCredentialsBegin(
            command, p, rpIdHash, authen.token, *authen.sharedSecret));
        std::vector<CredentialInfo> credentials;
        uint64_t total = 0;
        if (reply.result != kIOReturnSuccess
            || !CredentialManagementResponse::ParseCborEnumerateCredentials(reply.payload, credentials, total))
            return;
        for (uint64_t i = 1; i < total; ++i) {
            reply = ctap2.sendCbor(CredentialManagementCommand::enumerateCredentialsGetNextCredential(command));
            if (reply.result == kIOReturnSuccess)
                CredentialManagementResponse::ParseCborEnumerateCredentials(reply.payload, credentials, total);
        }
        for (const CredentialInfo& c : credentials) {
            ctap2.sendCbor(CredentialManagementCommand::deleteCredential(command, p, c.publicKeyCredentialDescriptor.id,
                c.publicKeyCredentialDescriptor.type, authen.token, *authen.sharedSecret));
        }
    }

    Ctap2& m_ctap2;
    std::vector<std::string> m_rpIds;
};

} // namespace keytest
