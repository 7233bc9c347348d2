// authenticatorCredentialManagement (0x0A) and its preview form (0x41): counts, relying
// parties, credentials, deletion and update of the user information.
#include "Authenticator.h"
#include "CtapStatus.h"

namespace lumora {

using cbor::Value;

namespace {

// Must equal the constant of the same name in ClientPin.cpp, where the mask is granted.
constexpr uint8_t kPermissionCredentialManagement = 0x04;

// Empty names are left out of the map rather than sent as empty strings.
Value userOf(const Credential& c)
{
    Value user = Value::map();
    user.set("id", Value::byteString(c.userId));
    if (!c.userName.empty())
        user.set("name", Value::textString(c.userName));
    if (!c.userDisplayName.empty())
        user.set("displayName", Value::textString(c.userDisplayName));
    return user;
}

Value rpOf(const Credential& c, bool withName)
{
    Value rp = Value::map();
    rp.set("id", Value::textString(c.rpId));
    if (withName && !c.rpName.empty())
        rp.set("name", Value::textString(c.rpName));
    return rp;
}

// Shared by the first credential answer and the following ones; the caller adds the total under
// key 9 to the first only. The order of the set calls doesn't matter, since encoding sorts map
// keys.
Value credentialAnswer(const Credential& c)
{
    Value answer = Value::map();
    answer.set(6, userOf(c));
    Value descriptor = Value::map();
    descriptor.set("id", Value::byteString(c.id)).set("type", Value::textString("public-key"));
    answer.set(7, std::move(descriptor));
    Value key = Value::map();
    // A COSE key: type 2 (elliptic curve with x and y), algorithm -7 (ES256), curve 1 (P-256).
    key.set(1, Value::integer(2)).set(3, Value::integer(-7)).set(-1, Value::integer(1));
    key.set(-2, Value::byteString(c.publicX)).set(-3, Value::byteString(c.publicY));
    answer.set(8, std::move(key));
    answer.set(10, Value::unsignedInt(1)); // userVerificationOptional
    return answer;
}

} // namespace

Authenticator::Reply Authenticator::credentialManagement(const Bytes& request, const Value& params, bool preview)
{
    const Value* subCommandValue = params.find(1);
    const Value* subParams = params.find(2);
    const Value* protocol = params.find(3);
    const Value* param = params.find(4);
    if (!subCommandValue)
        return fail(status::kMissingParameter);
    if (!subCommandValue->isUnsigned() || (subParams && !subParams->isMap()))
        return fail(status::kCborUnexpectedType);
    const uint64_t subCommand = subCommandValue->number;
    const Enumeration enumeration = m_enumeration;
    // Any well-formed call ends a running enumeration unless its case sets the state again. After
    // 0x02, a call to 0x01 therefore makes the next 0x03 fail with kNotAllowed.
    m_enumeration = Enumeration::None;

    // The MAC covers the subcommand byte and the raw sub-parameters, or the subcommand byte alone
    // when there are none.
    auto authenticated = [&](uint8_t permissionNeeded) {
        const Bytes message = macMessage({static_cast<uint8_t>(subCommand)}, request, subParams);
        return checkToken(protocol, param, message, permissionNeeded);
    };
    // Null selects every resident credential. The pointers refer into m_state.credentials, so the
    // list must not be used after that vector changes.
    auto residents = [&](const Bytes* rpIdHash) {
        std::vector<const Credential*> list;
        for (const Credential& c : m_state.credentials)
            if (c.resident && (!rpIdHash || c.rpIdHash == *rpIdHash))
                list.push_back(&c);
        return list;
    };
    auto findResident = [&](const Value* descriptor) -> Credential* {
        const Value* id = descriptor ? descriptor->find("id") : nullptr;
        if (!id || !id->isBytes())
            return nullptr;
        for (Credential& c : m_state.credentials)
            if (c.resident && c.id == id->bytes)
                return &c;
        return nullptr;
    };
    // The request names a relying party by hash while the token holds the plain id, so the id is
    // hashed for the comparison. An unbound token fits any party.
    auto tokenAllowsRp = [&](const Bytes& rpIdHash) {
        return !m_tokenRpId || crypto::sha256(Bytes(m_tokenRpId->begin(), m_tokenRpId->end())) == rpIdHash;
    };

    switch (subCommand) {
    case 0x01:
    case 0x02: {
        if (const uint8_t checked = authenticated(kPermissionCredentialManagement); checked != status::kOk)
            return fail(checked);
        // Counts and the party list span all relying parties, so a token bound to one of them is
        // not enough.
        if (m_tokenRpId)
            return fail(status::kPinAuthInvalid);
        const auto all = residents(nullptr);
        if (subCommand == 0x01) {
            Value answer = Value::map();
            answer.set(1, Value::unsignedInt(all.size()));
            answer.set(2, Value::unsignedInt(m_profile.maxResidentCredentials - all.size()));
            return ok(std::move(answer));
        }
        // Keeps the first credential of each relying party, in stored order, to stand for that
        // party.
        std::vector<const Credential*> rps;
        for (const Credential* c : all) {
            bool seen = false;
            for (const Credential* r : rps)
                seen = seen || r->rpIdHash == c->rpIdHash;
            if (!seen)
                rps.push_back(c);
        }
        if (rps.empty() && m_settings.quirks.emptyEnumeration)
            return ok(Value::map());
        if (rps.empty())
            return fail(status::kNoCredentials);
        // The rest are stored in reverse so that pop_back returns them in order. For A, B, C this
        // answer carries A, the pending list is C, B, and the next calls return B, then C.
        m_pendingRps.clear();
        for (size_t i = rps.size(); i > 1; --i)
            m_pendingRps.push_back(rps[i - 1]->rpIdHash);
        m_enumeration = Enumeration::Rps;
        Value answer = Value::map();
        answer.set(3, rpOf(*rps[0], !m_settings.quirks.noRpName));
        answer.set(4, Value::byteString(rps[0]->rpIdHash));
        answer.set(5, Value::unsignedInt(rps.size()));
        return ok(std::move(answer));
    }
    case 0x03: {
        // No token is checked here: the right to continue comes from the authenticated 0x02 call
        // immediately before in the enumeration.
        if (enumeration != Enumeration::Rps || m_pendingRps.empty())
            return fail(status::kNotAllowed);
        const Bytes hash = m_pendingRps.back();
        m_pendingRps.pop_back();
        // Only hashes are kept between calls, so the credential is looked up afresh and no pointer
        // has to outlive a change to the list.
        const auto list = residents(&hash);
        if (list.empty())
            return fail(status::kNotAllowed);
        m_enumeration = m_pendingRps.empty() ? Enumeration::None : Enumeration::Rps;
        Value answer = Value::map();
        answer.set(3, rpOf(*list[0], !m_settings.quirks.noRpName));
        answer.set(4, Value::byteString(hash));
        return ok(std::move(answer));
    }
    case 0x04: {
        const Value* rpIdHash = subParams ? subParams->find(1) : nullptr;
        // Without any MAC the platform is told that a token is needed; with one, that the
        // parameter is missing.
        if (!rpIdHash)
            return fail(param ? status::kMissingParameter : status::kPuatRequired);
        if (!rpIdHash->isBytes())
            return fail(status::kCborUnexpectedType);
        if (const uint8_t checked = authenticated(kPermissionCredentialManagement); checked != status::kOk)
            return fail(checked);
        if (!tokenAllowsRp(rpIdHash->bytes))
            return fail(status::kPinAuthInvalid);
        const auto list = residents(&rpIdHash->bytes);
        if (list.empty())
            return fail(status::kNoCredentials);
        // Stored in reverse for the same reason as the relying parties, but by credential id.
        m_pendingCredentials.clear();
        for (size_t i = list.size(); i > 1; --i)
            m_pendingCredentials.push_back(list[i - 1]->id);
        m_enumeration = Enumeration::Credentials;
        Value answer = credentialAnswer(*list[0]);
        answer.set(9, Value::unsignedInt(list.size()));
        return ok(std::move(answer));
    }
    case 0x05: {
        // Like 0x03, this relies on the authenticated call that began the enumeration.
        if (enumeration != Enumeration::Credentials || m_pendingCredentials.empty())
            return fail(status::kNotAllowed);
        const Bytes id = m_pendingCredentials.back();
        m_pendingCredentials.pop_back();
        m_enumeration = m_pendingCredentials.empty() ? Enumeration::None : Enumeration::Credentials;
        for (const Credential& c : m_state.credentials)
            if (c.resident && c.id == id)
                return ok(credentialAnswer(c));
        return fail(status::kNotAllowed);
    }
    case 0x06:
    case 0x07: {
        if (subCommand == 0x07 && preview)
            return fail(status::kInvalidSubcommand);
        const Value* descriptor = subParams ? subParams->find(2) : nullptr;
        const Value* user = subParams ? subParams->find(3) : nullptr;
        if (!descriptor || (subCommand == 0x07 && !user))
            return fail(param ? status::kMissingParameter : status::kPuatRequired);
        if (!descriptor->isMap() || (user && !user->isMap()))
            return fail(status::kCborUnexpectedType);
        if (const uint8_t checked = authenticated(kPermissionCredentialManagement); checked != status::kOk)
            return fail(checked);
        Credential* credential = findResident(descriptor);
        if (!credential)
            return fail(status::kNoCredentials);
        // The relying party is known only once the credential has been found, so the token's
        // binding is tested after the look-up.
        if (!tokenAllowsRp(credential->rpIdHash))
            return fail(status::kPinAuthInvalid);
        if (subCommand == 0x06) {
            // A copy, because erase_if moves and destroys elements while it compares; a reference
            // into the erased credential would change under it.
            const Bytes id = credential->id;
            crypto::wipe(credential->privateKey);
            std::erase_if(m_state.credentials, [&](const Credential& c) { return c.id == id; });
        } else {
            const Value* userId = user->find("id");
            const Value* name = user->find("name");
            const Value* displayName = user->find("displayName");
            // The user id identifies the account and can't be changed, so it must match the stored
            // one.
            if (!userId || !userId->isBytes() || userId->bytes != credential->userId)
                return fail(status::kInvalidParameter);
            // Both types are checked before either field is written, so a refused update changes
            // nothing.
            if ((name && !name->isText()) || (displayName && !displayName->isText()))
                return fail(status::kCborUnexpectedType);
            // An absent name clears the stored one: sending only id and displayName removes
            // userName.
            credential->userName = name ? name->text : std::string();
            credential->userDisplayName = displayName ? displayName->text : std::string();
        }
        persist();
        return Reply{};
    }
    default:
        return fail(status::kInvalidSubcommand);
    }
}

} // namespace lumora
