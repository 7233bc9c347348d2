#pragma once

#include "Communication/PinProtocol.h"
#include "Platform/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The parsed authenticatorGetInfo answer; every field keeps its absent value when the answer
// lacks it or holds it with another kind.
struct Info {
    std::vector<std::string> versions;
    std::vector<std::string> extensions;
    std::string aaguid; // lower-case UUID text
    std::map<std::string, bool> options;
    uint64_t maxMsgSize = 0;
    std::vector<uint64_t> pinUvAuthProtocols;
    uint64_t maxCredentialCountInList = 0;
    uint64_t maxCredentialIdLength = 0;
    std::vector<std::string> transports;
    std::vector<std::map<std::string, std::string>> algorithms;
    uint64_t maxSerializedLargeBlobArray = 0;
    bool forcePINChange = false;
    uint64_t minPINLength = 0;
    uint64_t firmwareVersion = 0;
    uint64_t maxCredBlobLength = 0;
    uint64_t maxRPIDsForSetMinPINLength = 0;
    uint64_t preferredPlatformUvAttempts = 0;
    uint64_t uvModality = 0;
    std::map<std::string, std::string> certifications;
    uint64_t remainingDiscoverableCredentials = 0;
    std::vector<uint64_t> vendorPrototypeConfigCommands;

    bool operator==(const Info&) const = default;
};

// 32 characters as lower-case 8-4-4-4-12 UUID text; any other length gives empty text.
std::string formatAaguid(const std::string& hex);

// The answer payload as an Info, with whether it held key 0x06 at all. Nothing when the payload
// does not decode or is not a map.
struct ParsedInfo {
    Info info;
    bool hasPinUvAuthProtocols = false;
};
std::optional<ParsedInfo> parseInfo(const Bytes& payload);

// The protocol a key gets from its listed ones: the larger of one and two that is listed, else none.
PinProtocol choosePinProtocol(const std::vector<uint64_t>& listed);
