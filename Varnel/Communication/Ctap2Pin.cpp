// The clientPIN exchanges of Ctap2: each asks the key for its key-agreement key afresh.
#include "Communication/Ctap2.h"

#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"

namespace {

// Sets or changes the key's PIN and obtains tokens, by PIN or by the key's own user verification.
// PIN data is sent only after getKeyAgreement has produced a shared secret, which encrypts what
// goes out and decrypts the token that comes back. The secret is built for pinProtocol, so that
// member has to be set for the attached key before any of these calls. The helpers hold the
// encryption and the mapping of results that the methods share.
constexpr size_t kPinBlockSize = 64;

// enc(first 16 bytes of SHA-256(PIN)).
std::optional<Bytes> pinHashEnc(const SSecret& secret, const SecretBytes& pin)
{
    const SecretBytes hash(sha256(pin.bytes()));
    return secret.encrypt(hash, 16);
}

// enc(PIN zero-padded to 64 bytes); the caller has checked that the PIN fits.
std::optional<Bytes> newPinEnc(const SSecret& secret, const SecretBytes& pin)
{
    // Works on a copy because the caller's PIN must stay as it is. A 6-byte PIN gets 58 zeros
    // behind it, so the length of the ciphertext does not tell the length of the PIN.
    SecretBytes block = pin.copy();
    block.resize(kPinBlockSize);
    return secret.encrypt(block, kPinBlockSize);
}

// The result of a token request made with a PIN: the key's refusals of the PIN keep their cause.
IoReturn tokenRequestResult(const CborReply& reply)
{
    // Without a status byte from the key there is no verdict on the PIN, so the failure of the
    // exchange is reported as it is.
    if (!reply.statusFromKey)
        return reply.result;
    switch (reply.status) {
    case CTAPHID_ERROR_CODE::CTAP2_ERR_PIN_AUTH_BLOCKED:
        return kIOReturnOverrun;
    case CTAPHID_ERROR_CODE::CTAP2_ERR_PIN_INVALID:
    case CTAPHID_ERROR_CODE::CTAP2_ERR_PIN_BLOCKED:
        return kIOReturnNotPrivileged;
    default:
        return reply.result;
    }
}

// The token of a token answer; empty with kIOReturnInvalid when it does not parse or decrypt.
std::pair<SecretBytes, IoReturn> decryptToken(const SSecret& secret, const Bytes& payload)
{
    const auto encrypted = PinResponse::parseCborPinGetPinToken(payload);
    if (!encrypted)
        return {SecretBytes(), kIOReturnInvalid};
    auto token = secret.decrypt(*encrypted);
    if (!token)
        return {SecretBytes(), kIOReturnInvalid};
    return {std::move(*token), kIOReturnSuccess};
}

} // namespace

std::pair<std::shared_ptr<const SSecret>, IoReturn> Ctap2::getKeyAgreement()
{
    const CborReply reply = sendCbor(PinCommand::getKeyAgreement(pinProtocol));
    if (reply.result != kIOReturnSuccess)
        return {nullptr, reply.result};
    const auto peer = PinResponse::parseCborPinGetKeyAgreement(reply.payload);
    if (!peer)
        return {nullptr, kIOReturnInvalid};
    // The secret joins the key's public key with a key pair of this side. The public half,
    // keyAgreement(), has to travel with the request that uses the secret, or the key could not
    // derive the same one.
    auto secret = SSecret::create(*peer, pinProtocol);
    if (!secret)
        return {nullptr, kIOReturnInvalid};
    return {std::move(secret), kIOReturnSuccess};
}

TokenReply Ctap2::getPinToken(const SecretBytes& pin)
{
    TokenReply out;
    // The secret stays in the reply beside the token, because later requests such as enumerateRPs
    // take both. A null secret means that result already holds the reason.
    std::tie(out.secret, out.result) = getKeyAgreement();
    if (!out.secret)
        return out;
    const auto hashEnc = pinHashEnc(*out.secret, pin);
    if (!hashEnc) {
        out.result = kIOReturnInvalid;
        return out;
    }
    const CborReply reply = sendCbor(PinCommand::getPinToken(pinProtocol, out.secret->keyAgreement(), *hashEnc));
    out.result = tokenRequestResult(reply);
    // Only a successful answer holds a token. Its decryption then decides the final result, so a
    // token that cannot be decrypted turns success into kIOReturnInvalid.
    if (reply.result == kIOReturnSuccess)
        std::tie(out.token, out.result) = decryptToken(*out.secret, reply.payload);
    return out;
}

IoReturn Ctap2::setPin(const SecretBytes& newPin)
{
    // Counts UTF-8 bytes, not characters, and comes before the first exchange, so a PIN that is
    // too long never reaches the padding.
    if (newPin.size() > kPinBlockSize)
        return kIOReturnInvalid;
    const auto [secret, result] = getKeyAgreement();
    if (!secret)
        return result;
    const auto pinEnc = newPinEnc(*secret, newPin);
    if (!pinEnc)
        return kIOReturnInvalid;
    // No token is needed to set a PIN, so the shared secret itself is the key of the
    // authentication, which covers the encrypted block.
    const Bytes auth = secret->authenticate(secret->secret(), *pinEnc);
    return sendCbor(PinCommand::setPIN(pinProtocol, secret->keyAgreement(), auth, *pinEnc)).result;
}

IoReturn Ctap2::changePin(const SecretBytes& currentPin, const SecretBytes& newPin)
{
    if (newPin.size() > kPinBlockSize)
        return kIOReturnInvalid;
    const auto [secret, result] = getKeyAgreement();
    if (!secret)
        return result;
    const auto hashEnc = pinHashEnc(*secret, currentPin);
    const auto pinEnc = newPinEnc(*secret, newPin);
    if (!hashEnc || !pinEnc)
        return kIOReturnInvalid;
    // The order is fixed by the protocol: the new PIN's block first, then the hash of the current
    // PIN. The key computes its check over the same sequence, and swapping the parts would make it
    // refuse the request.
    Bytes macInput = *pinEnc;
    appendBytes(macInput, *hashEnc);
    const Bytes auth = secret->authenticate(secret->secret(), macInput);
    return sendCbor(PinCommand::changePIN(pinProtocol, secret->keyAgreement(), auth, *pinEnc, *hashEnc)).result;
}

TokenReply Ctap2::getPinUvAuthToken(const SecretBytes& pin, Permission permission, const std::string& rpId)
{
    TokenReply out;
    if (pin.empty() && rpId.empty()) {
        // Nothing to ask the key with: ends as an answer without a token.
        (void)PinResponse::parseCborPinGetPinToken({});
        out.result = kIOReturnInvalid;
        return out;
    }
    std::tie(out.secret, out.result) = getKeyAgreement();
    if (!out.secret)
        return out;

    CborReply reply;
    // A relying party ID selects user verification on the key, a PIN selects the PIN request. With
    // both given, both requests run in this order and the second answer replaces the first, so the
    // returned token is the one obtained with the PIN.
    if (!rpId.empty()) {
        reply = sendCbor(PinCommand::getPinUvAuthTokenUsingUvWithPermissions(
            pinProtocol, out.secret->keyAgreement(), permission, rpId));
        if (reply.result != kIOReturnSuccess) {
            // No PIN was sent in this request, so the plain result is kept instead of going
            // through tokenRequestResult.
            out.result = reply.result;
            return out;
        }
    }
    if (!pin.empty()) {
        const auto hashEnc = pinHashEnc(*out.secret, pin);
        if (!hashEnc) {
            out.result = kIOReturnInvalid;
            return out;
        }
        reply = sendCbor(PinCommand::getPinUvAuthTokenUsingPinWithPermissions(
            pinProtocol, out.secret->keyAgreement(), *hashEnc, permission));
        if (reply.result != kIOReturnSuccess) {
            out.result = tokenRequestResult(reply);
            return out;
        }
    }
    // At least one request has succeeded by now: the case with neither input returned at the top,
    // and failures returned on the spot.
    std::tie(out.token, out.result) = decryptToken(*out.secret, reply.payload);
    return out;
}
