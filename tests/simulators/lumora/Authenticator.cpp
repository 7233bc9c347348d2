/*
 * Takes a CTAP2 request apart, runs its command and builds the answer. handle() checks the size
 * and decodes the parameters, dispatch() ends multi-step work that the new command interrupts and
 * picks the command's method, and the resulting Reply becomes a status byte with optional CBOR.
 * What the profile supports decides which commands are accepted and what getInfo() announces.
 * Lasting data lives in the caller's KeyState and is written by persist(), while the token, key
 * agreement and enumeration state last at most until the next powerUp().
 */
#include "Authenticator.h"

#include "CtapStatus.h"

namespace lumora {

using cbor::Value;

namespace {

// The limit handle() enforces and getInfo() announces: 1200 bytes are accepted, 1201 are refused.
constexpr size_t kMaxMessageSize = 1200;

} // namespace

// Only switches quirks on, so calls for several names add up; an unknown name changes nothing.
bool setQuirk(Quirks& quirks, const std::string& name)
{
    bool* flag = name == "empty-enumeration" ? &quirks.emptyEnumeration
        : name == "no-rp-name"               ? &quirks.noRpName
        : name == "negative-retries"         ? &quirks.negativeRetries
        : name == "zero-retries"             ? &quirks.zeroRetries
        : name == "action-timeout"           ? &quirks.actionTimeout
                                             : nullptr;
    if (flag)
        *flag = true;
    return flag != nullptr;
}

// The profile, state and presence are held by reference and must outlive this object. Construction
// counts as a power-up, so the reset window starts here.
Authenticator::Authenticator(
    const Profile& profile, KeyState& state, UserPresence& presence, AuthenticatorSettings settings)
    : m_profile(profile)
    , m_state(state)
    , m_presence(presence)
    , m_settings(std::move(settings))
{
    powerUp();
}

// Touches only what a real key loses without power; the PIN, credentials and fingerprints in
// m_state stay.
void Authenticator::powerUp()
{
    m_keyAgreement = crypto::EcKey::generate();
    m_powerUpTime = std::chrono::steady_clock::now();
    m_consecutivePinFailures = 0;
    crypto::wipe(m_token);
    m_token = crypto::randomBytes(32);
    // The new random token is not usable yet: it counts only once it has been issued and this flag
    // is set.
    m_tokenValid = false;
    m_enumeration = Enumeration::None;
    m_enrollingTemplate.reset();
}

// handle() does not save by itself, so a command that changes m_state has to call this.
void Authenticator::persist()
{
    if (!m_settings.stateFile.empty())
        saveState(m_settings.stateFile, m_state);
}

Bytes Authenticator::handle(const Bytes& request, const std::atomic<bool>& cancel)
{
    Reply reply;
    if (request.empty()) {
        // Requests refused for their size or their CBOR never reach dispatch(), so they leave a
        // running enumeration and pending assertions as they were.
        reply = fail(status::kInvalidLength);
    } else if (request.size() > kMaxMessageSize) {
        reply = fail(status::kRequestTooLarge);
    } else {
        std::optional<Value> params;
        bool malformed = false;
        // A lone command byte is valid and means no parameters. Anything after it must decode to a
        // CBOR map.
        if (request.size() > 1) {
            auto decoded = cbor::decode(request.data() + 1, request.size() - 1);
            if (!decoded.value || !decoded.value->isMap())
                malformed = true;
            else
                params = std::move(decoded.value);
        }
        reply = malformed ? fail(status::kInvalidCbor)
                          : dispatch(request[0], request, params ? &*params : nullptr, cancel);
    }
    Bytes out{reply.status};
    // A failure is the status byte alone, and so is a success without a body.
    if (reply.status == status::kOk && reply.body) {
        const Bytes body = cbor::encode(*reply.body);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

Authenticator::Reply Authenticator::dispatch(
    uint8_t command, const Bytes& request, const Value* params, const std::atomic<bool>& cancel)
{
    // Stands in for absent parameters, so the command methods can look up keys without testing for
    // null.
    static const Value kEmpty = Value::map();
    const Value& p = params ? *params : kEmpty;
    // Any other command ends a credential enumeration that was in progress.
    const bool continuesEnumeration = command == 0x0A || command == 0x41;
    if (!continuesEnumeration)
        m_enumeration = Enumeration::None;
    // Only getNextAssertion may follow up on an assertion. After 0x02, a 0x06 in between empties
    // the list, and a later 0x08 finds nothing left.
    if (command != 0x08)
        m_pendingAssertions.clear();
    switch (command) {
    case 0x01:
        return makeCredential(p, cancel);
    case 0x02:
        return getAssertion(p, cancel);
    case 0x08:
        return getNextAssertion();
    case 0x04:
        return getInfo();
    case 0x06:
        return clientPin(p, cancel);
    case 0x07:
        return reset(cancel);
    case 0x09:
    case 0x40:
        if (!m_profile.bio)
            return fail(status::kInvalidCommand);
        // The raw request goes along with the decoded parameters because the MAC covers the bytes
        // as the platform encoded them, which encoding them again might not reproduce.
        return bioEnrollment(request, p, cancel);
    case 0x0A:
        if (!m_profile.credMgmt)
            return fail(status::kInvalidCommand);
        return credentialManagement(request, p, false);
    case 0x41:
        return credentialManagement(request, p, true);
    case 0x0B:
        if (!m_profile.selection)
            return fail(status::kInvalidCommand);
        return selection(cancel);
    default:
        return fail(status::kInvalidCommand);
    }
}

Value Authenticator::options() const
{
    Value options = Value::map();
    options.set("rk", Value::boolean_(true));
    options.set("up", Value::boolean_(true));
    options.set("plat", Value::boolean_(false));
    // False tells the platform that a PIN is supported but not set; leaving the option out would
    // mean no PIN support.
    options.set("clientPin", Value::boolean_(!m_state.pinHash.empty()));
    if (m_profile.credMgmt)
        options.set("credMgmt", Value::boolean_(true));
    if (m_profile.pinUvAuthToken)
        options.set("pinUvAuthToken", Value::boolean_(true));
    if (m_profile.credMgmtPreview)
        options.set("credentialMgmtPreview", Value::boolean_(true));
    // With a sensor these options are listed even before the first fingerprint, as false, and turn
    // true once one is enrolled.
    if (m_profile.bio) {
        const bool enrolled = !m_state.fingerprints.empty();
        options.set("bioEnroll", Value::boolean_(enrolled));
        options.set("userVerificationMgmtPreview", Value::boolean_(enrolled));
        options.set("uv", Value::boolean_(enrolled));
    }
    return options;
}

unsigned Authenticator::residentCount() const
{
    unsigned count = 0;
    for (const Credential& c : m_state.credentials)
        count += c.resident ? 1 : 0;
    return count;
}

Authenticator::Reply Authenticator::getInfo()
{
    Value info = Value::map();
    Value versions = Value::array();
    for (const auto& v : m_profile.versions)
        versions.items.push_back(Value::textString(v));
    info.set(1, std::move(versions));
    info.set(3, Value::byteString(aaguidBytes(m_profile)));
    info.set(4, options());
    info.set(5, Value::unsignedInt(kMaxMessageSize));
    Value protocols = Value::array();
    for (int p : m_profile.pinProtocols)
        protocols.items.push_back(Value::integer(p));
    info.set(6, std::move(protocols));
    // These fields go only to CTAP 2.1 profiles; older ones get the shorter answer.
    if (m_profile.ctap21) {
        info.set(7, Value::unsignedInt(8));
        info.set(8, Value::unsignedInt(64));
        Value transports = Value::array({Value::textString("usb")});
        if (m_profile.nfc)
            transports.items.push_back(Value::textString("nfc"));
        info.set(9, std::move(transports));
        Value algorithm = Value::map();
        algorithm.set("alg", Value::integer(-7)).set("type", Value::textString("public-key"));
        info.set(10, Value::array({std::move(algorithm)}));
        info.set(0x0C, Value::boolean_(m_state.forcePinChange));
        info.set(0x0D, Value::unsignedInt(m_profile.minPinLength));
    }
    info.set(0x0E, Value::unsignedInt(m_profile.firmwareVersion));
    if (m_profile.ctap21) {
        if (m_profile.bio)
            info.set(0x12, Value::unsignedInt(2)); // fingerprint, internal
        // Free places for resident credentials. Others take no place: with a maximum of 25 and 3
        // resident among 10 stored credentials, 22 is reported.
        info.set(0x14, Value::unsignedInt(m_profile.maxResidentCredentials - residentCount()));
    }
    return ok(std::move(info));
}

// Turns the outcome of the user's touch into a status that callers can pass straight to fail().
// Anything but kOk means the command must stop before it changes state.
uint8_t Authenticator::awaitUser(const std::atomic<bool>& cancel)
{
    switch (m_presence.await(cancel, m_settings.userActionTimeoutMs)) {
    case Presence::Confirmed:
        return status::kOk;
    case Presence::Denied:
        return status::kOperationDenied;
    case Presence::TimedOut:
        return m_settings.quirks.actionTimeout ? status::kActionTimeout : status::kUserActionTimeout;
    case Presence::Cancelled:
        return status::kKeepaliveCancel;
    }
    return status::kOther;
}

Authenticator::Reply Authenticator::reset(const std::atomic<bool>& cancel)
{
    // Checked before the touch is awaited, so a touch that comes after the window has closed still
    // completes a reset begun in time.
    if (std::chrono::steady_clock::now() - m_powerUpTime > std::chrono::milliseconds(m_settings.resetWindowMs))
        return fail(status::kNotAllowed);
    if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
        return fail(touched);
    // Nothing is erased before this point, so a refused, cancelled or missed touch leaves the key
    // unchanged.
    m_state.resetFido();
    m_keyAgreement = crypto::EcKey::generate();
    m_consecutivePinFailures = 0;
    // A token issued before the reset must not authorise anything on the emptied key.
    m_tokenValid = false;
    m_enrollingTemplate.reset();
    // Saved last, so the state file holds the emptied state. The power-up time is not renewed: a
    // second reset is still measured from the same power-up.
    persist();
    return Reply{};
}

Authenticator::Reply Authenticator::selection(const std::atomic<bool>& cancel)
{
    const uint8_t touched = awaitUser(cancel);
    return touched == status::kOk ? Reply{} : fail(touched);
}

} // namespace lumora
