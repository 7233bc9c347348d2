// authenticatorMakeCredential (0x01): P-256 credentials, resident ones kept for credential
// management, with packed self attestation.
#include "Authenticator.h"
#include "CtapStatus.h"
#include "PinUvProtocol.h"

namespace lumora {

using cbor::Value;

namespace {

constexpr int64_t kEs256 = -7;
constexpr size_t kMaxUserIdLength = 64;

// Writes the lowest size bytes of value, highest first: 32 with size 2 gives 00 20.
void appendBigEndian(Bytes& out, uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Whether pubKeyCredParams offers ES256; nullopt when an entry is malformed.
std::optional<bool> offersEs256(const Value& list)
{
    bool found = false;
    // The loop goes on after a match, so a malformed entry later in the list still makes the
    // request invalid.
    for (const Value& entry : list.items) {
        const Value* alg = entry.find("alg");
        const Value* type = entry.find("type");
        if (!entry.isMap() || !alg || !alg->isInteger() || !type || !type->isText())
            return std::nullopt;
        if (type->text == "public-key" && alg->asInt() == kEs256)
            found = true;
    }
    return found;
}

} // namespace

// The request is checked in full before the user is asked for the touch, and nothing is stored
// until that touch succeeds. Then a key pair is made, kept in the state, persisted, and used to
// sign the reply.
Authenticator::Reply Authenticator::makeCredential(const Value& params, const std::atomic<bool>& cancel)
{
    const Value* clientDataHash = params.find(1);
    const Value* rp = params.find(2);
    const Value* user = params.find(3);
    const Value* credParams = params.find(4);
    const Value* excludeList = params.find(5);
    const Value* options = params.find(7);
    const Value* pinUvAuthParam = params.find(8);
    const Value* pinUvAuthProtocol = params.find(9);
    if (!clientDataHash || !rp || !user || !credParams)
        return fail(status::kMissingParameter);
    if (!clientDataHash->isBytes() || !rp->isMap() || !user->isMap() || !credParams->isArray()
        || (excludeList && !excludeList->isArray()) || (options && !options->isMap())
        || (pinUvAuthParam && !pinUvAuthParam->isBytes()))
        return fail(status::kCborUnexpectedType);
    const Value* rpId = rp->find("id");
    const Value* rpName = rp->find("name");
    const Value* userId = user->find("id");
    const Value* userName = user->find("name");
    const Value* displayName = user->find("displayName");
    if (!rpId || !userId)
        return fail(status::kMissingParameter);
    if (!rpId->isText() || !userId->isBytes() || (rpName && !rpName->isText()) || (userName && !userName->isText())
        || (displayName && !displayName->isText()))
        return fail(status::kCborUnexpectedType);
    // An id of 64 bytes is accepted, one of 65 is refused.
    if (userId->bytes.size() > kMaxUserIdLength)
        return fail(status::kInvalidParameter);

    // A zero-length pinUvAuthParam asks only for a touch: the platform's way to select a key.
    if (pinUvAuthParam && pinUvAuthParam->bytes.empty()) {
        if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
            return fail(touched);
        return fail(m_state.pinHash.empty() ? status::kPinNotSet : status::kPinInvalid);
    }

    const auto es256 = offersEs256(*credParams);
    if (!es256)
        return fail(status::kCborUnexpectedType);
    if (!*es256)
        return fail(status::kUnsupportedAlgorithm);

    bool resident = false;
    if (options) {
        // Unknown option names are passed over. Creating a credential needs a touch, so up may not
        // be false, and uv without a token is refused because verification comes from the token.
        for (const auto& [key, value] : options->entries) {
            if (!key.isText() || !value.isBool())
                return fail(status::kCborUnexpectedType);
            if (key.text == "rk")
                resident = value.boolean;
            else if (key.text == "up" && !value.boolean)
                return fail(status::kInvalidOption);
            else if (key.text == "uv" && value.boolean && !pinUvAuthParam)
                return fail(status::kInvalidOption);
        }
    }

    const Bytes rpIdHash = crypto::sha256(Bytes(rpId->text.begin(), rpId->text.end()));
    bool verified = false;
    if (pinUvAuthParam) {
        // The token signs clientDataHash, and 0x01 is the permission to make credentials;
        // getAssertion asks for 0x02.
        const uint8_t checked = checkToken(pinUvAuthProtocol, pinUvAuthParam, clientDataHash->bytes, 0x01);
        if (checked != status::kOk)
            return fail(checked);
        if (m_tokenRpId && *m_tokenRpId != rpId->text)
            return fail(status::kPinAuthInvalid);
        // The first use binds the token to this relying party, so a later request for another one
        // fails the test above, and so does such a request to getAssertion.
        m_tokenRpId = rpId->text;
        verified = true;
    } else if (!m_state.pinHash.empty()) {
        // Once a PIN is set, a token is required for resident and other credentials alike. Without
        // a PIN the request goes on with verified left false.
        return fail(status::kPuatRequired);
    }

    if (excludeList) {
        for (const Value& descriptor : excludeList->items) {
            const Value* id = descriptor.find("id");
            if (!descriptor.isMap() || !id || !id->isBytes())
                return fail(status::kCborUnexpectedType);
            for (const Credential& c : m_state.credentials) {
                if (c.id == id->bytes && c.rpIdHash == rpIdHash) {
                    // The result of the touch is not used: the answer is kCredentialExcluded even
                    // after a denial or timeout. Waiting first keeps a site from learning silently
                    // that the credential exists.
                    awaitUser(cancel);
                    return fail(status::kCredentialExcluded);
                }
            }
        }
    }

    // Describes the credential a new resident one would replace: resident, same relying party,
    // same user id.
    auto sameUser
        = [&](const Credential& c) { return c.resident && c.rpIdHash == rpIdHash && c.userId == userId->bytes; };
    bool replaces = false;
    for (const Credential& c : m_state.credentials)
        replaces = replaces || sameUser(c);
    // A replacement does not need free space. With a limit of 50 and 50 resident credentials
    // stored, a known user may still renew theirs, while a new user gets kKeyStoreFull.
    if (resident && !replaces && residentCount() >= m_profile.maxResidentCredentials)
        return fail(status::kKeyStoreFull);

    // Must stay ahead of the changes below, so that a denied or cancelled request leaves the old
    // credential in place.
    if (const uint8_t touched = awaitUser(cancel); touched != status::kOk)
        return fail(touched);

    crypto::EcKey key = crypto::EcKey::generate();
    Credential credential;
    // The id is random and carries no key material; it is a handle for finding the stored
    // credential, so non-resident credentials are kept in the list as well.
    credential.id = crypto::randomBytes(32);
    credential.rpId = rpId->text;
    credential.rpName = rpName ? rpName->text : std::string();
    credential.rpIdHash = rpIdHash;
    credential.userId = userId->bytes;
    credential.userName = userName ? userName->text : std::string();
    credential.userDisplayName = displayName ? displayName->text : std::string();
    credential.privateKey = key.privateScalar();
    credential.publicX = key.x();
    credential.publicY = key.y();
    credential.resident = resident;
    // The old entry goes and the new one is added at the end. getAssertion walks the list
    // backwards and relies on this to offer the newest first.
    if (resident)
        std::erase_if(m_state.credentials, sameUser);
    m_state.credentials.push_back(credential);
    persist();

    Bytes authData = rpIdHash;
    // The flags are 0x41 without verification and 0x45 with it. AT announces that the new
    // credential's data follows the counter.
    authData.push_back(static_cast<uint8_t>(0x01 | (verified ? 0x04 : 0x00) | 0x40)); // UP, UV, AT
    appendBigEndian(authData, credential.signCount, 4);
    const Bytes aaguid = aaguidBytes(m_profile);
    authData.insert(authData.end(), aaguid.begin(), aaguid.end());
    // The id's length takes two bytes, here 00 20 for 32, and must precede the id so that a reader
    // knows where the public key starts.
    appendBigEndian(authData, credential.id.size(), 2);
    authData.insert(authData.end(), credential.id.begin(), credential.id.end());
    // The key comes last with no length of its own; a reader finds its end by decoding the CBOR.
    const Bytes publicKey = cbor::encode(coseCredentialKey(key));
    authData.insert(authData.end(), publicKey.begin(), publicKey.end());

    // Copied before authData is moved into the answer; the signature covers these bytes followed
    // by the client data hash.
    Bytes signedData = authData;
    signedData.insert(signedData.end(), clientDataHash->bytes.begin(), clientDataHash->bytes.end());
    Value statement = Value::map();
    statement.set("alg", Value::integer(kEs256));
    // Signed with the new credential's own key, so the statement carries no certificate and is
    // verified with the public key in authData.
    statement.set("sig", Value::byteString(key.sign(signedData)));

    Value answer = Value::map();
    answer.set(1, Value::textString("packed"));
    answer.set(2, Value::byteString(std::move(authData)));
    answer.set(3, std::move(statement));
    return ok(std::move(answer));
}

} // namespace lumora
