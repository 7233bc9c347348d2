#pragma once

#include "Communication/PinProtocol.h"
#include "Platform/IoReturn.h"
#include "Platform/SecretBytes.h"

#include <memory>

class Ctap2;
class SSecret;

// Holds the current pinUvAuthToken and the shared secret it came with; credential-management
// and bio-enrolment requests authenticate with both until the next fetch.
class AuthenToken {
public:
    explicit AuthenToken(Ctap2& client)
        : ctap2(client)
    {
    }

    // Fetches a token with the PIN: with the permission from keys that list "pinUvAuthToken",
    // else the CTAP 2.0 way (the permission is then not sent). Both fields are replaced, whatever
    // the result.
    IoReturn getToken(const SecretBytes& pin, Permission permission);

    Ctap2& ctap2;
    SecretBytes token;
    std::shared_ptr<const SSecret> sharedSecret;
};
