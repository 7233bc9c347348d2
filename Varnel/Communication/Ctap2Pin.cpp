// The clientPIN exchanges of Ctap2: each asks the key for its key-agreement key afresh.
#include "Communication/Ctap2.h"

#include "Communication/PinCommand.h"
#include "Communication/SSecret.h"

#include <openssl/crypto.h>

namespace {

constexpr size_t kPinBlockSize = 64;

// Wipes a PIN-derived byte string when it goes out of scope.
struct Wiped {
    Bytes bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Bytes utf8Bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// enc(first 16 bytes of SHA-256(PIN)).
std::optional<Bytes> pinHashEnc(const SSecret& secret, const std::string& pin)
{
    Wiped pinBytes{utf8Bytes(pin)};
    Wiped hash{sha256(pinBytes.bytes)};
    return secret.encrypt(hash.bytes, 16);
}

// enc(PIN zero-padded to 64 bytes); the caller has checked that the PIN fits.
std::optional<Bytes> newPinEnc(const SSecret& secret, const std::string& pin)
{
    Wiped block{Bytes(kPinBlockSize, 0)};
    std::copy(pin.begin(), pin.end(), block.bytes.begin());
    return secret.encrypt(block.bytes, kPinBlockSize);
}

bool isPinAuthBlocked(const CborReply& reply)
{
    return reply.statusFromKey && reply.status == CTAPHID_ERROR_CODE::CTAP2_ERR_PIN_AUTH_BLOCKED;
}

// The token of a token answer; empty with kIOReturnInvalid when it does not parse or decrypt.
std::pair<Bytes, IoReturn> decryptToken(const SSecret& secret, const Bytes& payload)
{
    const auto encrypted = PinResponse::parseCborPinGetPinToken(payload);
    if (!encrypted)
        return {{}, kIOReturnInvalid};
    auto token = secret.decrypt(*encrypted);
    if (!token)
        return {{}, kIOReturnInvalid};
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
    auto secret = SSecret::create(*peer, pinProtocol);
    if (!secret)
        return {nullptr, kIOReturnInvalid};
    return {std::move(secret), kIOReturnSuccess};
}

TokenReply Ctap2::getPinToken(const std::string& pin)
{
    TokenReply out;
    std::tie(out.secret, out.result) = getKeyAgreement();
    if (!out.secret)
        return out;
    const auto hashEnc = pinHashEnc(*out.secret, pin);
    if (!hashEnc) {
        out.result = kIOReturnInvalid;
        return out;
    }
    const CborReply reply = sendCbor(PinCommand::getPinToken(pinProtocol, out.secret->keyAgreement(), *hashEnc));
    out.result = reply.result;
    if (reply.result == kIOReturnSuccess)
        std::tie(out.token, out.result) = decryptToken(*out.secret, reply.payload);
    if (isPinAuthBlocked(reply))
        out.result = kIOReturnOverrun;
    return out;
}

IoReturn Ctap2::setPin(const std::string& newPin)
{
    if (newPin.size() > kPinBlockSize)
        return kIOReturnInvalid;
    const auto [secret, result] = getKeyAgreement();
    if (!secret)
        return result;
    const auto pinEnc = newPinEnc(*secret, newPin);
    if (!pinEnc)
        return kIOReturnInvalid;
    const Bytes auth = secret->authenticate(secret->secret(), *pinEnc);
    return sendCbor(PinCommand::setPIN(pinProtocol, secret->keyAgreement(), auth, *pinEnc)).result;
}

IoReturn Ctap2::changePin(const std::string& currentPin, const std::string& newPin)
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
    Bytes macInput = *pinEnc;
    appendBytes(macInput, *hashEnc);
    const Bytes auth = secret->authenticate(secret->secret(), macInput);
    return sendCbor(PinCommand::changePIN(pinProtocol, secret->keyAgreement(), auth, *pinEnc, *hashEnc)).result;
}

TokenReply Ctap2::getPinUvAuthToken(const std::string& pin, Permission permission, const std::string& rpId)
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
    if (!rpId.empty()) {
        reply = sendCbor(PinCommand::getPinUvAuthTokenUsingUvWithPermissions(
            pinProtocol, out.secret->keyAgreement(), permission, rpId));
        if (reply.result != kIOReturnSuccess) {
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
            out.result = isPinAuthBlocked(reply) ? kIOReturnOverrun : reply.result;
            return out;
        }
    }
    std::tie(out.token, out.result) = decryptToken(*out.secret, reply.payload);
    return out;
}
