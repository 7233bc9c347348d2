/*
 * Provides random bytes, completes attribute templates and separates a DigestInfo prefix from its
 * hash. The functions share no state: each works on the caller's buffers, and the digest split
 * looks up the constant prefix table by length alone.
 */
#include "Base/Pkcs11Helper.h"

#include "Base/Global.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

void Pkcs11Helper::SecureRandom(uint8_t* out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from done until
        // the buffer is full.
        const ssize_t n = ::getrandom(out + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // No kernel source: fall back to libcrypto's generator, never to a predictable one.
            if (RAND_bytes(out + done, static_cast<int>(length - done)) != 1)
                std::abort();
            return;
        }
        done += static_cast<size_t>(n);
    }
}

SecretBytes Pkcs11Helper::CreateNewEncryptionKey()
{
    SecretBytes key{Bytes(24)};
    SecureRandom(key.data(), key.size());
    return key;
}

void Pkcs11Helper::CreateObjectGetAttribute(
    const CK_ATTRIBUTE* source, CK_ULONG sourceCount, CK_ATTRIBUTE* destination, CK_ULONG destinationCount)
{
    for (CK_ULONG d = 0; d < destinationCount; ++d) {
        for (CK_ULONG s = 0; s < sourceCount; ++s) {
            if (source[s].type == destination[d].type && source[s].pValue != nullptr && source[s].ulValueLen != 0) {
                // The whole structure is copied, pValue included, so the destination then points
                // to the source's value and that memory must outlive it. Entries without a usable
                // match keep what they held.
                destination[d] = source[s];
                break;
            }
        }
    }
}

namespace {

struct DigestPrefix {
    CK_ULONG hashLength;
    CK_ULONG prefixLength;
    uint8_t prefix[19];
};

// DER DigestInfo prefixes of RFC 8017, section 9.2, note 1.
constexpr DigestPrefix kPrefixes[] = {
    {16, 18,
        {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}},
    {20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
    {32, 19,
        {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
            0x20}},
    {48, 19,
        {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04,
            0x30}},
    {64, 19,
        {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,
            0x40}},
};

} // namespace

void Pkcs11Helper::GetHashAndOid(CK_ULONG* hashLength, uint8_t* hash, CK_ULONG* prefixLength, uint8_t* prefix)
{
    for (const auto& entry : kPrefixes) {
        // A bare hash gets its prefix from the table: length 20 yields the 15-byte prefix and
        // leaves hash as it is. The prefix buffer needs room for 19 bytes.
        if (*hashLength == entry.hashLength) {
            std::memcpy(prefix, entry.prefix, entry.prefixLength);
            *prefixLength = entry.prefixLength;
            return;
        }
        // Here the prefix is already in front: 51 = 19 + 32 is split into a 19-byte prefix and a
        // 32-byte hash. The sums 34, 35, 51, 67 and 83 equal none of the bare lengths, so the two
        // tests cannot clash. A length that fits neither changes nothing.
        if (*hashLength == entry.prefixLength + entry.hashLength) {
            std::memcpy(prefix, hash, entry.prefixLength);
            *prefixLength = entry.prefixLength;
            // The ranges overlap, for example bytes 19 to 50 moving to 0 to 31, hence memmove.
            std::memmove(hash, hash + entry.prefixLength, entry.hashLength);
            *hashLength = entry.hashLength;
            return;
        }
    }
}
