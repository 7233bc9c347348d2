#pragma once

#include "Communication/KeyAgreement.h"
#include "Communication/PinProtocol.h"
#include "Platform/Bytes.h"
#include "Platform/SecretBytes.h"

#include <openssl/types.h>

#include <memory>
#include <optional>

// The platform side of PIN/UV auth protocols one and two: a fresh P-256 key pair of its own, the
// shared secret derived with the authenticator's key, and the protocol's cipher and MAC.
// Immutable after creation; the private key and the raw ECDH value are not kept.
class SSecret {
public:
    // Nothing when the peer's x || y is not a P-256 point or the key agreement fails. The peer's
    // type, algorithm and curve are not examined.
    static std::shared_ptr<const SSecret> create(const KeyAgreement& peer, PinProtocol protocol);
    // The same with a given platform private key (32 bytes, big-endian), for known-answer tests.
    static std::shared_ptr<const SSecret> createWithPrivateKey(
        const KeyAgreement& peer, PinProtocol protocol, const SecretBytes& privateKey);

    SSecret(const SSecret&) = delete;
    SSecret& operator=(const SSecret&) = delete;

    // Enciphers the first count bytes of plaintext (count a positive multiple of 16, at most the
    // plaintext's size); protocol two puts a random IV in front. Nothing when the cipher fails.
    std::optional<Bytes> encrypt(const SecretBytes& plaintext, size_t count) const;
    // The inverse. Nothing for an input that is not whole blocks (after the IV of protocol two)
    // or when the cipher fails: a malformed answer never yields a made-up plaintext.
    std::optional<SecretBytes> decrypt(const Bytes& ciphertext) const;
    // The protocol's MAC over message, keyed with the first 32 bytes of key (all of a shorter
    // key): 16 bytes under protocol one, 32 under protocol two.
    Bytes authenticate(const SecretBytes& key, const Bytes& message) const;

    const SecretBytes& secret() const { return m_secret; }
    const KeyAgreement& keyAgreement() const { return m_keyAgreement; }
    PinProtocol pinProtocol() const { return m_pinProtocol; }

private:
    SSecret() = default;
    static std::shared_ptr<const SSecret> fromKeyPair(
        EVP_PKEY* own, const Bytes& ownPoint, const KeyAgreement& peer, PinProtocol protocol);
    bool isProtocolOne() const { return m_pinProtocol == PinProtocol::one; }
    // The 32-byte AES key: all of the secret under protocol one, its second half under two.
    const uint8_t* aesKey() const;

    SecretBytes m_secret;
    KeyAgreement m_keyAgreement;
    PinProtocol m_pinProtocol = PinProtocol::none;
};
