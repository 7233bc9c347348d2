#pragma once

#include "Communication/CredentialManagement.h"
#include "Communication/CtapHid.h"
#include "Communication/CtapStatus.h"
#include "Communication/Info.h"
#include "Communication/PinProtocol.h"
#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"
#include "Platform/SecretBytes.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HidHelper;
class OtpSetting;
class PcscHelper;
class SSecret;

// The answer to one CTAP2 request.
struct CborReply {
    Bytes payload; // the answer without its status byte
    IoReturn result = kIOReturnSuccess;
    CTAPHID_ERROR_CODE status = CTAPHID_ERROR_CODE::CTAP2_OK;
    bool statusFromKey = false; // the status byte came from the key, not from a failed or empty exchange
};

struct ChannelInfo {
    uint32_t cid = 0;
    uint8_t protocolVersion = 0;
    uint8_t majorVersion = 0;
    uint8_t minorVersion = 0;
    uint8_t buildVersion = 0;
    uint8_t capabilities = 0;
    IoReturn result = kIOReturnSuccess;
};

struct TokenReply {
    SecretBytes token;
    std::shared_ptr<const SSecret> secret;
    IoReturn result = kIOReturnSuccess;
};

// What the client must know of one key to talk to it; kept with the key when it is identified and
// applied whenever the client is pointed at that key again.
struct KeySettings {
    uint32_t cid = kBroadcastCid;
    PinProtocol pinProtocol = PinProtocol::none;
    // Credential management only in its preview form (option "credentialMgmtPreview" without
    // "credMgmt"): such a key is asked for a touch with the dummy makeCredential.
    bool fido2Pre = false;
    // The key lists "pinUvAuthToken": tokens come with permissions (clientPIN 0x09), else the
    // CTAP 2.0 way (0x05).
    bool pinUvAuthToken = true;
    uint8_t credentialManagementCommand = CredentialManagementCommand::kCredentialManagement;
    bool operator==(const KeySettings&) const = default;
};

// The settings a key's getInfo options call for; the channel and PIN protocol stay the caller's.
KeySettings keySettingsFromOptions(const std::map<std::string, bool>& options, KeySettings settings = {});

struct RpListReply {
    std::vector<RpInfo> rps;
    uint64_t total = 0;
    IoReturn result = kIOReturnSuccess;
};

// The CTAP2 client: sends requests through the transport attached for one operation, turns
// status bytes into result codes and runs the clientPIN and credential-management exchanges.
// Every operation blocks its caller's thread (the work queue) until the key has answered.
class Ctap2 {
public:
    Ctap2() = default;

    // The transport while a USB key is attached; none between operations.
    HidHelper* hidHelper = nullptr;
    // The transport while a key on a smart-card reader is attached; none between operations.
    PcscHelper* pcscHelper = nullptr;
    // The CTAPHID channel of the attached USB key.
    uint32_t cid = kBroadcastCid;
    const Bytes SW_SUCCESS{0x90, 0x00};
    const Bytes SW_EMPTY{0x6A, 0x83};
    const Bytes SW_OUT_OF_RANGE{0x6A, 0x80};
    PinProtocol pinProtocol = PinProtocol::none;

    bool fido2Pre() const { return m_fido2Pre; }
    // Also switches this key's credential-management command byte (0x41 or 0x0A).
    void setFido2Pre(bool preview);
    // Whether tokens are asked for with permissions (the key lists "pinUvAuthToken").
    bool pinUvAuthToken = true;
    uint8_t credentialManagementCommand() const { return m_credentialManagementCommand; }

    // The attached key's settings, to keep with the key, and their return when it is selected again.
    KeySettings keySettings() const;
    void applyKeySettings(const KeySettings& settings);

    std::pair<Bytes, IoReturn> sendCommand(uint32_t channel, CTAPHID cmd, const Bytes& data);
    CborReply sendCbor(const Bytes& request);
    ChannelInfo initChannel();
    // Also takes the key's command choices from its options.
    std::pair<Info, IoReturn> getInfo();
    // authenticatorSelection; a key without it is asked for its touch with the dummy makeCredential.
    IoReturn selection();
    // The touch test of keys without authenticatorSelection: the dummy makeCredential, whose
    // refusal after the touch counts as presence given; a failed exchange, either time-out
    // (0x2F, 0x3A), a denial or a cancel does not.
    IoReturn presenceByDummyMakeCredential();

    std::pair<std::shared_ptr<const SSecret>, IoReturn> getKeyAgreement();
    // PINs are the UTF-8 bytes of the PIN text. The token requests tell the key's refusals of the
    // PIN from failed exchanges: kIOReturnNotPrivileged for a wrong or blocked PIN, kIOReturnOverrun
    // when PIN use is blocked until the key is powered again.
    TokenReply getPinToken(const SecretBytes& pin);
    IoReturn setPin(const SecretBytes& newPin);
    IoReturn changePin(const SecretBytes& currentPin, const SecretBytes& newPin);
    TokenReply getPinUvAuthToken(const SecretBytes& pin, Permission permission, const std::string& rpId);

    // Asks for at most limit relying parties (a key holds no more than it has credentials).
    RpListReply enumerateRPs(
        const SecretBytes& token, const SSecret& secret, uint64_t limit = std::numeric_limits<uint64_t>::max());

    // The vendor channel: device queries and the NFC chip's ATS repair.
    std::pair<std::string, IoReturn> getFirmwareVersion(bool thd89);
    std::pair<std::string, IoReturn> getSerialNumber();
    IoReturn getFingerprintCounts(uint8_t& existing, uint8_t& maximum);
    IoReturn checkAndFixVQD0XAts(uint8_t modelDigit);

    // The OTP application. getOtpSlot replaces the caller's setting with a new one; exchange,
    // when given, receives the transport's own result, so that a key that stopped answering
    // can be told from one that refused the read.
    IoReturn getOtpSlot(uint8_t slot, std::shared_ptr<OtpSetting>& setting, IoReturn* exchange = nullptr);
    // One OTP frame through the vendor channel: the answer and the transport's result. An empty
    // frame (one that could not be built) is not sent.
    std::pair<Bytes, IoReturn> sendOtpFrame(const Bytes& frame);
    // One OTP frame, accepted only when the answer is exactly 90 00 (kIOReturnInvalid otherwise).
    IoReturn otpExchange(const Bytes& frame);
    IoReturn deleteOtpSlot(uint8_t slot);
    IoReturn resetOtp(const SecretBytes& adminKey);

private:
    // The NFC routing of sendCommand.
    std::pair<Bytes, IoReturn> sendCommandNfc(CTAPHID cmd, const Bytes& data);
    // PROPRIETARY_CMD on the channel: the vendor exchange.
    std::pair<Bytes, IoReturn> sendVendor(const Bytes& payload);

    bool m_fido2Pre = false;
    uint8_t m_credentialManagementCommand = CredentialManagementCommand::kCredentialManagement;
};

// CTAP2 requests that wait for a touch (makeCredential, reset, selection) and so have no deadline.
bool isWaitForeverCommand(CTAPHID cmd, const Bytes& data);

// The fixed makeCredential request (159 bytes) that makes a key wait for a touch.
Bytes buildCborDummyMakeCredential();
