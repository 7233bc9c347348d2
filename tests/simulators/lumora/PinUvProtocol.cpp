/*
 * Turns a key agreement with the platform into symmetric keys, then encrypts, decrypts and
 * authenticates with them. The protocol number selects the variant at each step: 1 is protocol
 * one, and any other value follows the protocol two path. It travels inside SharedSecret for the
 * cipher, while the MAC functions take it and the key separately.
 */
#include "PinUvProtocol.h"

namespace lumora {

using cbor::Value;
using crypto::Bytes;

// Runs for every copy, so each one clears its own key bytes.
SharedSecret::~SharedSecret()
{
    crypto::wipe(hmacKey);
    crypto::wipe(aesKey);
}

namespace {

Value coseKey(const crypto::EcKey& key, int64_t algorithm)
{
    Value cose = Value::map();
    cose.set(1, Value::integer(2));
    cose.set(3, Value::integer(algorithm));
    cose.set(-1, Value::integer(1));
    cose.set(-2, Value::byteString(key.x()));
    cose.set(-3, Value::byteString(key.y()));
    return cose;
}

} // namespace

Value coseKeyAgreement(const crypto::EcKey& key)
{
    return coseKey(key, -25);
}

Value coseCredentialKey(const crypto::EcKey& key)
{
    return coseKey(key, -7);
}

std::optional<SharedSecret> makeSharedSecret(int protocol, const crypto::EcKey& own, const Value& peerCoseKey)
{
    const Value* kty = peerCoseKey.find(1);
    const Value* crv = peerCoseKey.find(-1);
    const Value* x = peerCoseKey.find(-2);
    const Value* y = peerCoseKey.find(-3);
    // Checks key type and curve, and that both coordinates are byte strings, before they are used
    // to build a point.
    if (!kty || kty->asInt() != 2 || !crv || crv->asInt() != 1 || !x || !x->isBytes() || !y || !y->isBytes())
        return std::nullopt;
    auto peer = crypto::EcKey::fromPublic(x->bytes, y->bytes);
    if (!peer)
        return std::nullopt;
    auto z = own.agree(*peer);
    if (!z)
        return std::nullopt;
    SharedSecret secret;
    secret.protocol = protocol;
    if (protocol == 1) {
        secret.hmacKey = crypto::sha256(*z);
        secret.aesKey = secret.hmacKey;
    } else {
        // Protocol two derives two different keys from the same agreement, separated only by the
        // info text; the salt is 32 zero bytes.
        const Bytes salt(32, 0);
        secret.hmacKey = crypto::hkdfSha256(*z, salt, "CTAP2 HMAC key", 32);
        secret.aesKey = crypto::hkdfSha256(*z, salt, "CTAP2 AES key", 32);
    }
    crypto::wipe(*z);
    return secret;
}

Bytes encryptWith(const SharedSecret& secret, const Bytes& plaintext)
{
    // Protocol one uses a zero IV that isn't sent; protocol two draws a fresh one and puts it
    // before the ciphertext, where decryptWith expects it.
    const Bytes iv = secret.protocol == 1 ? Bytes(16, 0) : crypto::randomBytes(16);
    auto body = crypto::aes256Cbc(true, secret.aesKey, iv, plaintext);
    // A cipher failure shows as an empty result here, but as nullopt in decryptWith.
    if (!body)
        return {};
    if (secret.protocol == 1)
        return *body;
    Bytes out = iv;
    out.insert(out.end(), body->begin(), body->end());
    return out;
}

std::optional<Bytes> decryptWith(const SharedSecret& secret, const Bytes& ciphertext)
{
    if (secret.protocol == 1)
        return crypto::aes256Cbc(false, secret.aesKey, Bytes(16, 0), ciphertext);
    if (ciphertext.size() < 16)
        return std::nullopt;
    const Bytes iv(ciphertext.begin(), ciphertext.begin() + 16);
    return crypto::aes256Cbc(false, secret.aesKey, iv, Bytes(ciphertext.begin() + 16, ciphertext.end()));
}

Bytes authenticate(int protocol, const Bytes& key, const Bytes& message)
{
    Bytes mac = crypto::hmac("SHA256", key, message);
    // Protocol one keeps the first 16 of the 32 MAC bytes, so verify expects a signature of that
    // shortened length.
    if (protocol == 1)
        mac.resize(16);
    return mac;
}

bool verify(int protocol, const Bytes& key, const Bytes& message, const Bytes& signature)
{
    return crypto::equalSecrets(authenticate(protocol, key, message), signature);
}

} // namespace lumora
