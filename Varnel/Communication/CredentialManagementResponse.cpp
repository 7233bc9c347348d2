/*
 * Reads credential-management answers by decoding each to a CBOR map and picking fields by integer
 * key. The enumeration parsers append to the caller's vector and update the caller's total, which
 * has to be kept from one answer to the next. Pointers from at lead into the decoded map and are
 * valid only while it lives.
 */
#include "Communication/CredentialManagement.h"

#include "Communication/Cbor.h"
#include "Communication/Diagnostics.h"
#include "Communication/PinCommand.h"

namespace CredentialManagementResponse {

namespace {

const CborValue* at(const CborValue& map, uint64_t key)
{
    return map.find(CborValue(key));
}

// A missing key and a value of another kind both give an empty string, so the caller cannot tell
// them apart; bytesOf does the same for bytes.
std::string textOf(const CborValue& map, const char* key)
{
    const auto* value = map.find(CborValue(key));
    return value && value->textString() ? *value->textString() : std::string();
}

Bytes bytesOf(const CborValue& map, const char* key)
{
    const auto* value = map.find(CborValue(key));
    return value && value->byteString() ? *value->byteString() : Bytes();
}

} // namespace

std::optional<std::pair<uint64_t, uint64_t>> ParseCborGetCredsMetaData(const Bytes& answer)
{
    if (const auto map = decodeCborMap(answer)) {
        const auto* existing = at(*map, 1);
        const auto* remaining = at(*map, 2);
        // Both counts must be present and unsigned. Zero is a valid count, so the test is on the
        // optional, not on the number.
        if (existing && remaining && existing->unsignedValue() && remaining->unsignedValue())
            return std::make_pair(*existing->unsignedValue(), *remaining->unsignedValue());
    }
    printDiagnostic("ParseCborGetCredsMetaData: CBOR decode error");
    return std::nullopt;
}

// Any one of keys 3, 4 and 5 makes the parse succeed, even with a value of the wrong kind, which
// leaves its field empty or total unchanged.
bool ParseCborEnumerateRPs(const Bytes& answer, std::vector<RpInfo>& rps, uint64_t& total)
{
    RpInfo rp;
    bool succeeded = false;
    if (const auto map = decodeCborMap(answer)) {
        bool found = false;
        if (const auto* entity = at(*map, 3)) {
            found = true;
            if (entity->map()) {
                rp.id = textOf(*entity, "id");
                rp.name = textOf(*entity, "name");
            }
        }
        if (const auto* hash = at(*map, 4)) {
            found = true;
            if (hash->byteString())
                rp.idHash = *hash->byteString();
        }
        if (const auto* count = at(*map, 5)) {
            succeeded = true;
            if (count->unsignedValue())
                total = *count->unsignedValue();
        }
        succeeded = succeeded || found;
    }
    if (!succeeded)
        printDiagnostic("ParseCborEnumerateRPs: CBOR decode error");
    // If the first answer sets total to 2 and the second lacks key 5, total is still 2 and the
    // second party is appended too. A total of 0 succeeds without adding an entry. Callers must
    // therefore start a new enumeration with total at 0.
    if (total != 0)
        rps.push_back(std::move(rp));
    return succeeded;
}

// Only key 6 is required, and without it neither credentials nor total is touched. Other fields
// that are missing or of the wrong kind keep their defaults.
bool ParseCborEnumerateCredentials(const Bytes& answer, std::vector<CredentialInfo>& credentials, uint64_t& total)
{
    const auto map = decodeCborMap(answer);
    const CborValue* user = map ? at(*map, 6) : nullptr;
    if (!map || !user) {
        printDiagnostic("ParseCborEnumerateCredentials: CBOR decode error");
        return false;
    }
    CredentialInfo credential;
    if (user->map()) {
        credential.userEntity.id = bytesOf(*user, "id");
        credential.userEntity.name = textOf(*user, "name");
        credential.userEntity.icon = textOf(*user, "icon");
        credential.userEntity.displayName = textOf(*user, "displayName");
    }
    if (const auto* descriptor = at(*map, 7); descriptor && descriptor->map()) {
        credential.publicKeyCredentialDescriptor.id = bytesOf(*descriptor, "id");
        credential.publicKeyCredentialDescriptor.type = textOf(*descriptor, "type");
    }
    if (const auto* key = at(*map, 8); key && key->map())
        credential.keyAgreement = PinResponse::readCoseKey(*key);
    // An answer without a count leaves the total from an earlier answer in place.
    if (const auto* count = at(*map, 9); count && count->unsignedValue())
        total = *count->unsignedValue();
    if (const auto* protect = at(*map, 10); protect && protect->unsignedValue())
        credential.credProtect = *protect->unsignedValue();
    credentials.push_back(std::move(credential));
    return true;
}

} // namespace CredentialManagementResponse
