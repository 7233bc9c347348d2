/*
 * Talks CTAP2 to a key over HID or, when there is no HID helper, over a smart-card helper.
 * initChannel obtains the channel that later HID requests use, and getInfo then derives the PIN
 * protocol and the other per-key settings from the key's options. CBOR requests pass through
 * sendCbor, which splits an answer into status and payload and records whether the status came
 * from the key. selection relies on that record to tell a touch from a failed exchange.
 */
#include "Communication/Ctap2.h"

#include "Communication/Cbor.h"
#include "Communication/Diagnostics.h"
#include "Communication/HidHelper.h"
#include "Communication/PcscHelper.h"

#include <algorithm>
#include <tuple>

// Sets the flag and the command byte together so that they agree.
void Ctap2::setFido2Pre(bool preview)
{
    m_fido2Pre = preview;
    m_credentialManagementCommand = preview ? CredentialManagementCommand::kCredentialManagementPreview
                                            : CredentialManagementCommand::kCredentialManagement;
}

// Fields not derived from the options, such as cid and pinProtocol, pass through unchanged. For
// the two credential-management options presence decides, while pinUvAuthToken must also be true.
// With only credentialMgmtPreview the byte is 0x41; with both or neither it is 0x0A.
KeySettings keySettingsFromOptions(const std::map<std::string, bool>& options, KeySettings settings)
{
    const bool credMgmt = options.contains("credMgmt");
    const bool preview = options.contains("credentialMgmtPreview");
    settings.fido2Pre = preview && !credMgmt;
    // The token request and the credential-management byte are separate choices: a CTAP 2.1-PRE
    // key may list credMgmt without pinUvAuthToken, and then takes only the CTAP 2.0 token.
    const auto token = options.find("pinUvAuthToken");
    settings.pinUvAuthToken = token != options.end() && token->second;
    settings.credentialManagementCommand = !credMgmt && preview
        ? CredentialManagementCommand::kCredentialManagementPreview
        : CredentialManagementCommand::kCredentialManagement;
    return settings;
}

KeySettings Ctap2::keySettings() const
{
    // The initializer is positional, so its order must match the fields of KeySettings.
    return {cid, pinProtocol, m_fido2Pre, pinUvAuthToken, m_credentialManagementCommand};
}

void Ctap2::applyKeySettings(const KeySettings& settings)
{
    cid = settings.cid;
    pinProtocol = settings.pinProtocol;
    m_fido2Pre = settings.fido2Pre;
    pinUvAuthToken = settings.pinUvAuthToken;
    m_credentialManagementCommand = settings.credentialManagementCommand;
}

bool isWaitForeverCommand(CTAPHID cmd, const Bytes& data)
{
    if (cmd != CTAPHID::CBOR || data.empty())
        return false;
    // In CTAP2 these are make credential, reset and selection, which a key answers only after the
    // user acts. The empty test above keeps data[0] within bounds.
    return data[0] == 0x01 || data[0] == 0x07 || data[0] == 0x0B;
}

std::pair<Bytes, IoReturn> Ctap2::sendCommand(uint32_t channel, CTAPHID cmd, const Bytes& data)
{
    if (hidHelper) {
        // The flag stays set in the helper, so it is assigned before each send; otherwise a short
        // command could inherit an endless wait.
        hidHelper->waitForever = isWaitForeverCommand(cmd, data);
        return hidHelper->sendCmd(channel, cmd, data);
    }
    if (pcscHelper)
        return sendCommandNfc(cmd, data);
    return {{}, kIOReturnIOError};
}

CborReply Ctap2::sendCbor(const Bytes& request)
{
    CborReply reply;
    Bytes answer;
    if (hidHelper) {
        hidHelper->waitForever = isWaitForeverCommand(CTAPHID::CBOR, request);
        std::tie(answer, reply.result) = hidHelper->sendCmd(cid, CTAPHID::CBOR, request);
    } else if (pcscHelper) {
        std::tie(answer, reply.result) = pcscHelper->sendCmdCbor(request);
    } else {
        reply.result = kIOReturnIOError;
    }
    if (reply.result != kIOReturnSuccess) {
        // This status is a filler, and statusFromKey is what separates it from the same status
        // sent by the key. An empty answer gets it too.
        reply.status = CTAPHID_ERROR_CODE::CTAP2_ERR_INVALID_CBOR;
        return reply;
    }
    reply.statusFromKey = !answer.empty();
    reply.status
        = answer.empty() ? CTAPHID_ERROR_CODE::CTAP2_ERR_INVALID_CBOR : static_cast<CTAPHID_ERROR_CODE>(answer[0]);
    if (reply.status != CTAPHID_ERROR_CODE::CTAP2_OK) {
        printDiagnostic("CBOR error: " + ctapStatusName(reply.status));
        reply.result = ctapStatusResult(reply.status);
    }
    // The payload is kept for error statuses as well. An answer of one byte is a bare status and
    // leaves it empty.
    if (answer.size() > 1)
        reply.payload.assign(answer.begin() + 1, answer.end());
    return reply;
}

ChannelInfo Ctap2::initChannel()
{
    ChannelInfo info;
    const auto nonce = randomBytes(8);
    // Set before anything can fail, so every early return leaves the broadcast channel and not a
    // stale one.
    cid = kBroadcastCid;
    if (!nonce) {
        info.result = kIOReturnError;
        return info;
    }
    // A card has no channel to open: that counts as success, with the broadcast channel kept.
    if (!hidHelper && pcscHelper)
        return info;
    if (!hidHelper) {
        info.result = kIOReturnIOError;
        return info;
    }
    hidHelper->waitForever = false;
    const auto [answer, result] = hidHelper->sendCmd(kBroadcastCid, CTAPHID::INIT, *nonce);
    if (result != kIOReturnSuccess) {
        info.result = result;
        return info;
    }
    // INIT answers arrive on the shared broadcast channel, so the echoed nonce shows that this one
    // belongs to our request. The layout is 8 nonce bytes, 4 of channel and 5 of version and
    // capability data; checking for 17 first keeps the comparison and the indexing below in range.
    if (answer.size() != 17 || !std::equal(nonce->begin(), nonce->end(), answer.begin())) {
        info.result = kIOReturnInvalid;
        return info;
    }
    // The channel is big-endian: 01 02 03 04 gives 0x01020304. The casts keep a high first byte
    // from being shifted into the sign bit of an int.
    info.cid = (uint32_t{answer[8]} << 24) | (uint32_t{answer[9]} << 16) | (uint32_t{answer[10]} << 8) | answer[11];
    info.protocolVersion = answer[12];
    info.majorVersion = answer[13];
    info.minorVersion = answer[14];
    info.buildVersion = answer[15];
    info.capabilities = answer[16];
    cid = info.cid;
    return info;
}

std::pair<Info, IoReturn> Ctap2::getInfo()
{
    // Cleared first, so a failed exchange or a key that lists no protocols does not keep the
    // previous key's choice.
    pinProtocol = PinProtocol::none;
    const CborReply reply = sendCbor({0x04});
    const auto parsed = parseInfo(reply.payload);
    if (!parsed)
        return {Info{}, reply.result};
    if (parsed->hasPinUvAuthProtocols)
        pinProtocol = choosePinProtocol(parsed->info.pinUvAuthProtocols);
    // Must follow the choice of protocol: keySettings() copies the current pinProtocol and
    // applyKeySettings writes it back.
    applyKeySettings(keySettingsFromOptions(parsed->info.options, keySettings()));
    return {parsed->info, reply.result};
}

IoReturn Ctap2::selection()
{
    const CborReply reply = sendCbor({0x0B});
    // A failed or empty exchange is no touch; only the key's own statuses count.
    if (!reply.statusFromKey)
        return reply.result;
    if (reply.status == CTAPHID_ERROR_CODE::CTAP2_ERR_OPERATION_DENIED)
        return kIOReturnAborted;
    // sendCbor uses this status for a missing answer too, so it may count as a touch only after
    // the statusFromKey test above.
    if (reply.status == CTAPHID_ERROR_CODE::CTAP2_ERR_INVALID_CBOR)
        return kIOReturnSuccess;
    // A key that does not know the selection command is asked for a touch through a
    // make-credential request instead.
    if (reply.status == CTAPHID_ERROR_CODE::CTAP1_ERR_INVALID_COMMAND)
        return presenceByDummyMakeCredential();
    return reply.result;
}

IoReturn Ctap2::presenceByDummyMakeCredential()
{
    // The key answers only after the touch, with an error for the empty PIN parameter; a failed
    // exchange, a touch that never came, a denial or a cancel is no presence.
    const CborReply reply = sendCbor(buildCborDummyMakeCredential());
    if (!reply.statusFromKey)
        return reply.result;
    // These results come from ctapStatusResult, so changing its mapping also changes which
    // statuses count as a touch here.
    const IoReturn result = reply.result;
    if (result == kIOReturnAborted || result == kIOReturnNotPermitted || result == kIOReturnTimeout)
        return result;
    return kIOReturnSuccess;
}

Bytes buildCborDummyMakeCredential()
{
    // Key 8 is the empty PIN parameter and key 9 its protocol. Sorting by encoded bytes puts
    // shorter names first, so the user map is written as "id", "name", "displayName"; the
    // canonical order would start with "displayName".
    const CborValue::Map request{
        {1, hexToBytes("A6CB97932A23D9DA7F87221AB61D432B2BC28E66EE94397C1DC71FEDF47897CB")},
        {2, CborValue::Map{{"id", "SelectDevice"}, {"name", "SelectDevice"}}},
        {3,
            CborValue::Map{{"id", Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x44, 0x33, 0x22, 0x11}},
                {"name", "SelectDevice"}, {"displayName", "SelectDevice"}}},
        {4, CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}}}},
        {8, Bytes{}},
        {9, 1},
    };
    // This command byte is also what makes isWaitForeverCommand grant the request an unlimited
    // wait over HID.
    Bytes out{0x01};
    // The encoder's own sort (by encoded key bytes), not the canonical map order.
    appendBytes(out, encodeCbor(CborValue(request), true));
    return out;
}
