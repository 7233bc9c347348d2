#include "Communication/AuthenToken.h"

#include "Communication/Ctap2.h"
#include "Communication/SSecret.h"

#include <openssl/crypto.h>

AuthenToken::~AuthenToken()
{
    OPENSSL_cleanse(token.data(), token.size());
}

IoReturn AuthenToken::getToken(const std::string& pin, Permission permission)
{
    TokenReply reply = ctap2.pinUvAuthToken ? ctap2.getPinUvAuthToken(pin, permission, "") : ctap2.getPinToken(pin);
    OPENSSL_cleanse(token.data(), token.size());
    token = std::move(reply.token);
    sharedSecret = std::move(reply.secret);
    return reply.result;
}
