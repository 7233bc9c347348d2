// authenticatorClientPIN (0x06): PIN retries, key agreement, set and change PIN, and the
// pinUvAuthTokens with their permissions.
#include "Authenticator.h"
#include "CtapStatus.h"
#include "PinUvProtocol.h"

namespace lumora {

using cbor::Value;

namespace {

// Both the starting value of the persisted retry counter and the value that a new or a correct PIN
// restores.
constexpr unsigned kMaxPinRetries = 8;
// Compared with the separate run of wrong PINs, so PIN entry is refused after three misses in a
// row even while retries remain.
constexpr unsigned kWrongPinsBeforePowerCycle = 3;

// Bits of the one-byte permission mask stored with a token. A mask of 0x05, for example, permits
// making credentials and managing them, but not assertions.
constexpr uint8_t kPermissionMakeCredential = 0x01;
constexpr uint8_t kPermissionGetAssertion = 0x02;
constexpr uint8_t kPermissionCredentialManagement = 0x04;
constexpr uint8_t kPermissionBioEnrollment = 0x08;

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The three bytes
// C3 A9 31 give 2, because A9 is a continuation byte.
size_t codePoints(const Bytes& utf8)
{
    size_t count = 0;
    for (uint8_t byte : utf8)
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

} // namespace

// Builds the message a token MAC covers: the prefix, then the sub-parameters exactly as they
// arrived. They are copied from the request rather than encoded again, since a different encoding
// of the same map would change the MAC. With rawBegin 5 and rawEnd 9 it copies request[6] to
// request[9]. Null subParams leave the prefix alone.
Bytes Authenticator::macMessage(std::initializer_list<uint8_t> prefix, const Bytes& request, const Value* subParams)
{
    Bytes message;
    message.reserve(prefix.size() + (subParams ? subParams->rawEnd - subParams->rawBegin : 0));
    for (uint8_t byte : prefix)
        message.push_back(byte);
    // The decoder's offsets count from the byte after the command byte.
    if (subParams)
        for (size_t i = subParams->rawBegin; i < subParams->rawEnd; ++i)
            message.push_back(request[1 + i]);
    return message;
}

bool Authenticator::supportsProtocol(int protocol) const
{
    for (int p : m_profile.pinProtocols)
        if (p == protocol)
            return true;
    return false;
}

// Dispatches on the subcommand. The two retry queries come first because they work without a
// protocol number; from there on, a supported protocol is required before anything else is looked
// at.
Authenticator::Reply Authenticator::clientPin(const Value& params, const std::atomic<bool>& cancel)
{
    const Value* protocolValue = params.find(1);
    const Value* subCommandValue = params.find(2);
    if (!subCommandValue)
        return fail(status::kMissingParameter);
    if (!subCommandValue->isUnsigned() || (protocolValue && !protocolValue->isUnsigned()))
        return fail(status::kCborUnexpectedType);
    const uint64_t subCommand = subCommandValue->number;

    if (subCommand == 0x01) {
        Value answer = Value::map();
        const Quirks& quirks = m_settings.quirks;
        // Both quirks apply only while no PIN is set, and the negative one wins if both are on.
        // With a PIN set, the true counter is always reported.
        if (m_state.pinHash.empty() && quirks.negativeRetries)
            answer.set(3, Value::integer(-1));
        else if (m_state.pinHash.empty() && quirks.zeroRetries)
            answer.set(3, Value::unsignedInt(0));
        else
            answer.set(3, Value::unsignedInt(m_state.pinRetries));
        if (m_profile.ctap21)
            answer.set(4, Value::boolean_(m_consecutivePinFailures >= kWrongPinsBeforePowerCycle));
        return ok(std::move(answer));
    }
    if (subCommand == 0x07) {
        if (!m_profile.bio)
            return fail(status::kInvalidSubcommand);
        Value answer = Value::map();
        answer.set(5, Value::unsignedInt(kMaxPinRetries));
        return ok(std::move(answer));
    }
    if (!protocolValue)
        return fail(status::kMissingParameter);
    // The range test comes before the cast to int, so that a huge number such as 4294967297 cannot
    // be narrowed to 1 and pass as a supported protocol.
    if (protocolValue->number > 2 || !supportsProtocol(static_cast<int>(protocolValue->number)))
        return fail(status::kInvalidParameter);
    const int protocol = static_cast<int>(protocolValue->number);

    switch (subCommand) {
    case 0x02: {
        Value answer = Value::map();
        answer.set(1, coseKeyAgreement(m_keyAgreement));
        return ok(std::move(answer));
    }
    case 0x03:
        return setPin(params, protocol);
    case 0x04:
        return changePin(params, protocol);
    case 0x05:
        return getToken(params, protocol, 0x05);
    case 0x06:
        if (!m_profile.bio)
            return fail(status::kInvalidSubcommand);
        return getTokenUsingUv(params, protocol, cancel);
    case 0x09:
        // The 2.1-PRE key seen in the field answers CTAP2_ERR_OTHER here.
        if (!m_profile.pinUvAuthToken)
            return fail(m_profile.credMgmt ? status::kOther : status::kInvalidSubcommand);
        return getToken(params, protocol, 0x09);
    default:
        return fail(status::kInvalidSubcommand);
    }
}

// Decrypts, checks and stores a new PIN, returning a status instead of a reply so that setPin and
// changePin can share it. The caller must already have verified the MAC over newPinEnc and passed
// a non-null byte string. On any failure the stored PIN stays as it was. Saving to disk is left to
// the caller.
uint8_t Authenticator::acceptNewPin(const SharedSecret& secret, const Value* newPinEnc, bool changing)
{
    // The padded PIN is 64 bytes; protocol 2 puts a 16-byte IV in front of the ciphertext, hence
    // 80.
    const size_t expected = secret.protocol == 1 ? 64 : 80;
    if (newPinEnc->bytes.size() != expected)
        return status::kInvalidParameter;
    auto padded = decryptWith(secret, newPinEnc->bytes);
    if (!padded)
        return status::kInvalidParameter;
    // The PIN ends at the first zero byte. If there is none, length reaches 64 and the limit of 63
    // below rejects it.
    size_t length = 0;
    while (length < padded->size() && (*padded)[length] != 0)
        ++length;
    Bytes pin(padded->begin(), padded->begin() + static_cast<std::ptrdiff_t>(length));
    crypto::wipe(*padded);
    uint8_t result = status::kOk;
    if (length > 63 || codePoints(pin) < m_profile.minPinLength) {
        result = status::kPinPolicyViolation;
    } else {
        // Only the first 16 bytes of the SHA-256 digest are kept, the same form in which the
        // platform later proves that it knows the PIN.
        Bytes hash = crypto::sha256(pin);
        hash.resize(16);
        if (changing && crypto::equalSecrets(hash, m_state.pinHash)) {
            // A new PIN must differ from the current one.
            result = status::kPinPolicyViolation;
        } else {
            crypto::wipe(m_state.pinHash);
            m_state.pinHash = hash;
            // At most 63 bytes got this far, so the count fits in one byte.
            m_state.pinCodePoints = {static_cast<uint8_t>(codePoints(pin))};
            m_state.pinRetries = kMaxPinRetries;
            m_state.forcePinChange = false;
        }
        crypto::wipe(hash);
    }
    crypto::wipe(pin);
    return result;
}

// Sets the first PIN. No old PIN is proved here, so the call is refused as soon as one exists;
// from then on changePin is the way to replace it.
Authenticator::Reply Authenticator::setPin(const Value& params, int protocol)
{
    const Value* keyAgreement = params.find(3);
    const Value* pinUvAuthParam = params.find(4);
    const Value* newPinEnc = params.find(5);
    if (!keyAgreement || !pinUvAuthParam || !newPinEnc)
        return fail(status::kMissingParameter);
    if (!keyAgreement->isMap() || !pinUvAuthParam->isBytes() || !newPinEnc->isBytes())
        return fail(status::kCborUnexpectedType);
    if (!m_state.pinHash.empty())
        return fail(status::kNotAllowed);
    auto secret = makeSharedSecret(protocol, m_keyAgreement, *keyAgreement);
    if (!secret)
        return fail(status::kInvalidParameter);
    if (!verify(protocol, secret->hmacKey, newPinEnc->bytes, pinUvAuthParam->bytes))
        return fail(status::kPinAuthInvalid);
    const uint8_t accepted = acceptNewPin(*secret, newPinEnc, false);
    if (accepted != status::kOk)
        return fail(accepted);
    // A token issued before the PIN was set, for example by fingerprint, stops working.
    m_tokenValid = false;
    persist();
    return Reply{};
}

// Compares the platform's encrypted PIN hash with the stored one and keeps both failure counters.
// Starting from 8 retries, wrong PINs leave 7 and 6 with kPinInvalid, then 5 with kPinAuthBlocked;
// a fourth attempt is turned away before decryption and costs no retry. A PIN must be set, which
// the callers check first.
uint8_t Authenticator::checkPinHash(const SharedSecret& secret, const Value* pinHashEnc)
{
    if (m_state.pinRetries == 0)
        return status::kPinBlocked;
    if (m_consecutivePinFailures >= kWrongPinsBeforePowerCycle)
        return status::kPinAuthBlocked;
    // One AES block for protocol 1, and a 16-byte IV plus one block for protocol 2. A wrong size
    // is rejected before the counter moves, so a malformed request costs no retry.
    if (pinHashEnc->bytes.size() != (secret.protocol == 1 ? 16u : 32u))
        return status::kInvalidParameter;
    auto pinHash = decryptWith(secret, pinHashEnc->bytes);
    if (!pinHash)
        return status::kInvalidParameter;
    // The retry is taken before the comparison, and a match restores the full count below.
    --m_state.pinRetries;
    const bool matches = crypto::equalSecrets(*pinHash, m_state.pinHash);
    crypto::wipe(*pinHash);
    if (!matches) {
        // A wrong PIN burns the key-agreement key, so the platform must agree on a new secret.
        m_keyAgreement = crypto::EcKey::generate();
        ++m_consecutivePinFailures;
        persist();
        // Running out of retries is reported ahead of the three-in-a-row block, because it is the
        // lasting condition of the two.
        if (m_state.pinRetries == 0)
            return status::kPinBlocked;
        if (m_consecutivePinFailures >= kWrongPinsBeforePowerCycle)
            return status::kPinAuthBlocked;
        return status::kPinInvalid;
    }
    m_state.pinRetries = kMaxPinRetries;
    m_consecutivePinFailures = 0;
    persist();
    return status::kOk;
}

// Replaces an existing PIN: the MAC is checked first, then the old PIN, then the new one. If the
// new PIN is refused, the old one stays in force, but the retry counter has already been restored
// by the correct old PIN.
Authenticator::Reply Authenticator::changePin(const Value& params, int protocol)
{
    const Value* keyAgreement = params.find(3);
    const Value* pinUvAuthParam = params.find(4);
    const Value* newPinEnc = params.find(5);
    const Value* pinHashEnc = params.find(6);
    if (!keyAgreement || !pinUvAuthParam || !newPinEnc || !pinHashEnc)
        return fail(status::kMissingParameter);
    if (!keyAgreement->isMap() || !pinUvAuthParam->isBytes() || !newPinEnc->isBytes() || !pinHashEnc->isBytes())
        return fail(status::kCborUnexpectedType);
    if (m_state.pinHash.empty())
        return fail(status::kPinNotSet);
    // checkPinHash tests both blocks again; testing them here gives a blocked key's answer even
    // when the key agreement or the MAC is wrong.
    if (m_state.pinRetries == 0)
        return fail(status::kPinBlocked);
    if (m_consecutivePinFailures >= kWrongPinsBeforePowerCycle)
        return fail(status::kPinAuthBlocked);
    auto secret = makeSharedSecret(protocol, m_keyAgreement, *keyAgreement);
    if (!secret)
        return fail(status::kInvalidParameter);
    // The MAC covers both ciphertexts, new PIN first: 64 + 16 = 80 bytes for protocol 1, 80 + 32 =
    // 112 for protocol 2.
    Bytes message = newPinEnc->bytes;
    message.insert(message.end(), pinHashEnc->bytes.begin(), pinHashEnc->bytes.end());
    if (!verify(protocol, secret->hmacKey, message, pinUvAuthParam->bytes))
        return fail(status::kPinAuthInvalid);
    if (const uint8_t checked = checkPinHash(*secret, pinHashEnc); checked != status::kOk)
        return fail(checked);
    const uint8_t accepted = acceptNewPin(*secret, newPinEnc, true);
    if (accepted != status::kOk)
        return fail(accepted);
    m_tokenValid = false;
    persist();
    return Reply{};
}

// There is one token at a time, so issuing a new one makes the previous token fail verification. A
// null rpId leaves the token unbound to a relying party.
void Authenticator::issueToken(uint8_t permissions, std::optional<std::string> rpId)
{
    crypto::wipe(m_token);
    m_token = crypto::randomBytes(32);
    m_tokenPermissions = permissions;
    m_tokenRpId = std::move(rpId);
    m_tokenValid = true;
}

// Serves both PIN token subcommands: 0x05 with fixed permissions, 0x09 with those requested. The
// permissions are settled before the PIN is checked, so a request for unsupported ones costs no
// retry.
Authenticator::Reply Authenticator::getToken(const Value& params, int protocol, uint8_t subCommand)
{
    const Value* keyAgreement = params.find(3);
    const Value* pinHashEnc = params.find(6);
    const Value* permissions = params.find(9);
    const Value* rpId = params.find(10);
    if (!keyAgreement || !pinHashEnc || (subCommand == 0x09 && !permissions))
        return fail(status::kMissingParameter);
    if (!keyAgreement->isMap() || !pinHashEnc->isBytes() || (permissions && !permissions->isUnsigned())
        || (rpId && !rpId->isText()))
        return fail(status::kCborUnexpectedType);
    // CTAP 2.1 limits the CTAP 2.0 token to mc and ga on keys with permissions; before, it may do all.
    uint8_t granted = m_profile.pinUvAuthToken ? (kPermissionMakeCredential | kPermissionGetAssertion) : 0xFF;
    if (subCommand == 0x09) {
        if (permissions->number == 0 || permissions->number > 0xFF)
            return fail(status::kInvalidParameter);
        granted = static_cast<uint8_t>(permissions->number);
        const uint8_t supported = kPermissionMakeCredential | kPermissionGetAssertion | kPermissionCredentialManagement
            | (m_profile.bio ? kPermissionBioEnrollment : 0);
        // Any requested bit outside the supported set refuses the whole request. Without bio the
        // set is 0x07, so 0x09 fails on bit 0x08 although bit 0x01 is supported.
        if ((granted & ~supported) != 0)
            return fail(status::kUnauthorizedPermission);
    }
    if (m_state.pinHash.empty())
        return fail(status::kPinNotSet);
    auto secret = makeSharedSecret(protocol, m_keyAgreement, *keyAgreement);
    if (!secret)
        return fail(status::kInvalidParameter);
    if (const uint8_t checked = checkPinHash(*secret, pinHashEnc); checked != status::kOk)
        return fail(checked);
    // Tested after the PIN, so only a platform that knows the PIN gets this answer; its retries
    // have been restored by then.
    if (m_state.forcePinChange)
        return fail(status::kPinPolicyViolation);
    // An rpId sent with 0x05 is type-checked but otherwise ignored; it binds the token only for
    // 0x09.
    issueToken(granted, subCommand == 0x09 && rpId ? std::optional<std::string>(rpId->text) : std::nullopt);
    Value answer = Value::map();
    answer.set(2, Value::byteString(encryptWith(*secret, m_token)));
    return ok(std::move(answer));
}

// Issues a token on a fingerprint instead of a PIN, so the PIN counters are neither read nor
// changed. Everything that can be refused from the request alone is refused before waiting for the
// user.
Authenticator::Reply Authenticator::getTokenUsingUv(const Value& params, int protocol, const std::atomic<bool>& cancel)
{
    const Value* keyAgreement = params.find(3);
    const Value* permissions = params.find(9);
    const Value* rpId = params.find(10);
    if (!keyAgreement || !permissions)
        return fail(status::kMissingParameter);
    if (!keyAgreement->isMap() || !permissions->isUnsigned() || (rpId && !rpId->isText()))
        return fail(status::kCborUnexpectedType);
    if (permissions->number == 0 || permissions->number > 0x0F)
        return fail(status::kInvalidParameter);
    if (m_state.fingerprints.empty())
        return fail(status::kNotAllowed);
    auto secret = makeSharedSecret(protocol, m_keyAgreement, *keyAgreement);
    if (!secret)
        return fail(status::kInvalidParameter);
    // A matching finger on the sensor is the touch.
    if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
        return fail(touched);
    issueToken(static_cast<uint8_t>(permissions->number), rpId ? std::optional<std::string>(rpId->text) : std::nullopt);
    Value answer = Value::map();
    answer.set(2, Value::byteString(encryptWith(*secret, m_token)));
    return ok(std::move(answer));
}

// Verifies a command's MAC with the current token and then its permission. It doesn't look at the
// relying party the token is bound to, so callers must compare m_tokenRpId themselves.
uint8_t Authenticator::checkToken(const Value* protocol, const Value* param, const Bytes& message, uint8_t permission)
{
    if (!param)
        return status::kPuatRequired;
    if (!protocol)
        return status::kMissingParameter;
    if (!protocol->isUnsigned() || !param->isBytes())
        return status::kCborUnexpectedType;
    if (protocol->number > 2 || !supportsProtocol(static_cast<int>(protocol->number)))
        return status::kInvalidParameter;
    if (!m_tokenValid || !verify(static_cast<int>(protocol->number), m_token, message, param->bytes))
        return status::kPinAuthInvalid;
    // A token with mask 0x03 asked for 0x04 gives 0 and is refused with the same status as a bad
    // MAC.
    if ((m_tokenPermissions & permission) == 0)
        return status::kPinAuthInvalid;
    return status::kOk;
}

} // namespace lumora
