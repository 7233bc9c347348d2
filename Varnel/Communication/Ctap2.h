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
    // Also switches the process-wide credential-management command byte (0x41 or 0x0A).
    void setFido2Pre(bool preview);

    std::pair<Bytes, IoReturn> sendCommand(uint32_t channel, CTAPHID cmd, const Bytes& data);
    CborReply sendCbor(const Bytes& request);
    ChannelInfo initChannel();
    std::pair<Info, IoReturn> getInfo();
    IoReturn selection();

    std::pair<std::shared_ptr<const SSecret>, IoReturn> getKeyAgreement();
    // PINs are the UTF-8 bytes of the PIN text.
    TokenReply getPinToken(const SecretBytes& pin);
    IoReturn setPin(const SecretBytes& newPin);
    IoReturn changePin(const SecretBytes& currentPin, const SecretBytes& newPin);
    TokenReply getPinUvAuthToken(const SecretBytes& pin, Permission permission, const std::string& rpId);

    RpListReply enumerateRPs(const SecretBytes& token, const SSecret& secret);

    // The vendor channel: device queries and the NFC chip's ATS repair.
    std::pair<std::string, IoReturn> getFirmwareVersion(bool thd89);
    std::pair<std::string, IoReturn> getSerialNumber();
    IoReturn getFingerprintCounts(uint8_t& existing, uint8_t& maximum);
    IoReturn checkAndFixVQD0XAts(uint8_t modelDigit);

    // The OTP application. getOtpSlot replaces the caller's setting with a new one.
    IoReturn getOtpSlot(uint8_t slot, std::shared_ptr<OtpSetting>& setting);
    IoReturn deleteOtpSlot(uint8_t slot);
    IoReturn resetOtp(const SecretBytes& adminKey);

private:
    // The NFC routing of sendCommand.
    std::pair<Bytes, IoReturn> sendCommandNfc(CTAPHID cmd, const Bytes& data);
    // PROPRIETARY_CMD on the channel: the vendor exchange.
    std::pair<Bytes, IoReturn> sendVendor(const Bytes& payload);

    bool m_fido2Pre = false;
};

// CTAP2 requests that wait for a touch (makeCredential, reset, selection) and so have no deadline.
bool isWaitForeverCommand(CTAPHID cmd, const Bytes& data);

// The fixed makeCredential request (159 bytes) that makes a key wait for a touch.
Bytes buildCborDummyMakeCredential();
