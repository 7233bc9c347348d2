/*
 * Fetches a PIN token by the command the key supports and stores it with its secret, replacing the
 * previous pair.
 */
#include "Communication/AuthenToken.h"

#include "Communication/Ctap2.h"
#include "Communication/SSecret.h"

IoReturn AuthenToken::getToken(const SecretBytes& pin, Permission permission)
{
    TokenReply reply = ctap2.pinUvAuthToken ? ctap2.getPinUvAuthToken(pin, permission, "") : ctap2.getPinToken(pin);
    token = std::move(reply.token);
    sharedSecret = std::move(reply.secret);
    return reply.result;
}
