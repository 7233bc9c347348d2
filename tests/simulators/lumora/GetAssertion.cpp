// authenticatorGetAssertion (0x02) and authenticatorGetNextAssertion (0x08).
#include "Authenticator.h"
#include "CtapStatus.h"

namespace lumora {

using cbor::Value;

namespace {

constexpr uint8_t kPermissionGetAssertion = 0x02;
constexpr uint8_t kFlagUserPresent = 0x01;
constexpr uint8_t kFlagUserVerified = 0x04;

} // namespace

// Apart from the touch-only form, the user is asked last, after types, options, token and matching
// credentials have been checked, so a request that must fail does so without waiting. The reply
// carries the first match; further discoverable ones are queued for getNextAssertion.
Authenticator::Reply Authenticator::getAssertion(const Value& params, const std::atomic<bool>& cancel)
{
    const Value* rpId = params.find(1);
    const Value* clientDataHash = params.find(2);
    const Value* allowList = params.find(3);
    const Value* options = params.find(5);
    const Value* pinUvAuthParam = params.find(6);
    const Value* pinUvAuthProtocol = params.find(7);
    if (!rpId || !clientDataHash)
        return fail(status::kMissingParameter);
    if (!rpId->isText() || !clientDataHash->isBytes() || (allowList && !allowList->isArray())
        || (options && !options->isMap()) || (pinUvAuthParam && !pinUvAuthParam->isBytes()))
        return fail(status::kCborUnexpectedType);

    // An empty pinUvAuthParam asks for a touch and nothing more, so there is no signature to check
    // and this must come before checkToken. The error sent after the touch tells the platform
    // whether the key has a PIN.
    if (pinUvAuthParam && pinUvAuthParam->bytes.empty()) {
        if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
            return fail(touched);
        return fail(m_state.pinHash.empty() ? status::kPinNotSet : status::kPinInvalid);
    }

    bool userPresence = true;
    if (options) {
        for (const auto& [key, value] : options->entries) {
            if (!key.isText() || !value.isBool())
                return fail(status::kCborUnexpectedType);
            // Verification happens through a token alone, so uv without one is refused; with one,
            // the option changes nothing.
            if (key.text == "uv" && value.boolean && !pinUvAuthParam)
                return fail(status::kInvalidOption);
            if (key.text == "up")
                userPresence = value.boolean;
            // rk has a meaning when a credential is made; here its mere presence is an error, true
            // or false.
            if (key.text == "rk")
                return fail(status::kUnsupportedOption);
        }
    }

    bool verified = false;
    if (pinUvAuthParam) {
        const uint8_t checked
            = checkToken(pinUvAuthProtocol, pinUvAuthParam, clientDataHash->bytes, kPermissionGetAssertion);
        if (checked != status::kOk)
            return fail(checked);
        // A token already bound to one relying party cannot be used for another.
        if (m_tokenRpId && *m_tokenRpId != rpId->text)
            return fail(status::kPinAuthInvalid);
        verified = true;
    }

    const Bytes rpIdHash = crypto::sha256(Bytes(rpId->text.begin(), rpId->text.end()));
    std::vector<Bytes> found;
    if (allowList) {
        for (const Value& descriptor : allowList->items) {
            const Value* id = descriptor.find("id");
            if (!descriptor.isMap() || !id || !id->isBytes())
                return fail(status::kCborUnexpectedType);
            // The id must match together with the relying party's hash, so naming another party's
            // credential finds nothing.
            for (const Credential& c : m_state.credentials)
                if (c.id == id->bytes && c.rpIdHash == rpIdHash)
                    found.push_back(c.id);
        }
    } else {
        // The newest discoverable credential first.
        for (auto it = m_state.credentials.rbegin(); it != m_state.credentials.rend(); ++it)
            if (it->resident && it->rpIdHash == rpIdHash)
                found.push_back(it->id);
    }
    if (found.empty())
        return fail(status::kNoCredentials);
    if (userPresence) {
        if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
            return fail(touched);
    }

    m_assertionFlags = static_cast<uint8_t>((userPresence ? kFlagUserPresent : 0) | (verified ? kFlagUserVerified : 0));
    m_assertionClientDataHash = clientDataHash->bytes;
    // With an allowList the first match is the whole answer; a count and a queue exist just for
    // discoverable credentials.
    const bool several = !allowList && found.size() > 1;
    // Names help the user choose between accounts, so they are sent when there are several and the
    // user was verified; otherwise the user id goes alone.
    m_assertionNamesUsers = verified && several;
    if (several) {
        // The queue is read from its back, so it is filled in reverse. For found A, B, C it
        // receives C then B; A is answered now, B by the next call and C by the one after.
        for (size_t i = found.size(); i > 1; --i)
            m_pendingAssertions.push_back(found[i - 1]);
    }
    return assertionFor(found.front(), several ? std::optional<size_t>(found.size()) : std::nullopt);
}

// This command brings no parameters: the flags and client data hash kept by getAssertion are used
// again, with no new touch. The id leaves the queue even if assertionFor then fails.
Authenticator::Reply Authenticator::getNextAssertion()
{
    if (m_pendingAssertions.empty())
        return fail(status::kNotAllowed);
    const Bytes id = m_pendingAssertions.back();
    m_pendingAssertions.pop_back();
    return assertionFor(id, std::nullopt);
}

// The credential is looked up again by id, because the list may have changed since the id was
// queued; one that is gone gives kNoCredentials.
Authenticator::Reply Authenticator::assertionFor(const Bytes& credentialId, std::optional<size_t> count)
{
    Credential* credential = nullptr;
    for (Credential& c : m_state.credentials)
        if (c.id == credentialId)
            credential = &c;
    if (!credential)
        return fail(status::kNoCredentials);
    auto key = crypto::EcKey::fromPrivate(credential->privateKey, credential->publicX, credential->publicY);
    if (!key)
        return fail(status::kOther);
    // The counter rises and is persisted before it is signed, so that a platform sees a higher
    // value with each assertion.
    ++credential->signCount;
    persist();

    Bytes authData = credential->rpIdHash;
    authData.push_back(m_assertionFlags);
    // The counter goes out as four bytes, highest first: 258 becomes 00 00 01 02. With the 32-byte
    // hash and the flags byte, authData is 37 bytes long.
    for (int shift = 24; shift >= 0; shift -= 8)
        authData.push_back(static_cast<uint8_t>(credential->signCount >> shift));
    // The signature covers authData followed by the client data hash. The copy must be made here,
    // since authData is moved into the answer below.
    Bytes signedData = authData;
    signedData.insert(signedData.end(), m_assertionClientDataHash.begin(), m_assertionClientDataHash.end());

    Value answer = Value::map();
    Value descriptor = Value::map();
    descriptor.set("id", Value::byteString(credential->id)).set("type", Value::textString("public-key"));
    answer.set(1, std::move(descriptor));
    answer.set(2, Value::byteString(std::move(authData)));
    answer.set(3, Value::byteString(key->sign(signedData)));
    if (credential->resident) {
        Value user = Value::map();
        user.set("id", Value::byteString(credential->userId));
        if (m_assertionNamesUsers) {
            if (!credential->userName.empty())
                user.set("name", Value::textString(credential->userName));
            if (!credential->userDisplayName.empty())
                user.set("displayName", Value::textString(credential->userDisplayName));
        }
        answer.set(4, std::move(user));
    }
    // The total is sent with the first assertion so that the platform knows how many more to
    // fetch; getNextAssertion passes none.
    if (count)
        answer.set(5, Value::unsignedInt(*count));
    return ok(std::move(answer));
}

} // namespace lumora
