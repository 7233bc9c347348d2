#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The simulated key's cryptography, straight on OpenSSL 3's EVP interfaces.
namespace lumora::crypto {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t count);
Bytes sha256(const Bytes& data);
// HMAC with the named digest ("SHA1", "SHA256", "SHA512").
Bytes hmac(std::string_view digest, const Bytes& key, const Bytes& data);
Bytes hkdfSha256(const Bytes& ikm, const Bytes& salt, std::string_view info, size_t length);
// AES-256-CBC without padding; nothing when the key is not 32 bytes, the IV not 16 or the data
// not a whole number of blocks.
std::optional<Bytes> aes256Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data);
// Constant-time comparison of two byte strings of equal length.
bool equalSecrets(const Bytes& a, const Bytes& b);
// Overwrites a secret before its memory is released.
void wipe(Bytes& secret);

// A P-256 key pair, or a peer's public key alone.
class EcKey {
public:
    EcKey();
    ~EcKey();
    EcKey(EcKey&&) noexcept;
    EcKey& operator=(EcKey&&) noexcept;

    static EcKey generate();
    // A public key from its 32-byte coordinates; nothing when they are not a point on the curve.
    static std::optional<EcKey> fromPublic(const Bytes& x, const Bytes& y);
    // A key pair from its stored private scalar and public point.
    static std::optional<EcKey> fromPrivate(const Bytes& scalar, const Bytes& x, const Bytes& y);

    bool valid() const;
    Bytes x() const;
    Bytes y() const;
    Bytes privateScalar() const;
    // ECDH: the x coordinate of the shared point.
    std::optional<Bytes> agree(const EcKey& peer) const;
    // ECDSA with SHA-256, DER-encoded.
    Bytes sign(const Bytes& message) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumora::crypto
