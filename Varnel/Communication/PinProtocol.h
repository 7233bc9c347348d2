#pragma once

#include <cstdint>
#include <optional>

// The PIN/UV auth protocol a key uses; the raw value is what requests carry.
enum class PinProtocol : uint64_t { none = 0, one = 1, two = 2 };

inline std::optional<PinProtocol> pinProtocolFromRaw(uint64_t raw)
{
    if (raw > 2)
        return std::nullopt;
    return static_cast<PinProtocol>(raw);
}

inline uint64_t rawValue(PinProtocol protocol)
{
    return static_cast<uint64_t>(protocol);
}

// pinUvAuthToken permissions; a request carries exactly one.
enum class Permission : uint8_t {
    makeCredential = 0x01,
    GetAssertion = 0x02,
    CredentialManagement = 0x04,
    BioEnrollment = 0x08,
    LargeBlobWrite = 0x10,
    AuthenticatorConfiguration = 0x20,
};

inline std::optional<Permission> permissionFromRaw(uint8_t raw)
{
    switch (raw) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x08:
    case 0x10:
    case 0x20:
        return static_cast<Permission>(raw);
    default:
        return std::nullopt;
    }
}
