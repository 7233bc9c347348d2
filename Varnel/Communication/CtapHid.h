#pragma once

#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// CTAPHID commands; the command byte of an init packet is 0x80 or-ed with the raw value.
enum class CTAPHID : uint8_t {
    MSG = 0x03,
    CBOR = 0x10,
    INIT = 0x06,
    PING = 0x01,
    CANCEL = 0x11,
    ERROR = 0x3F,
    KEEPALIVE = 0x3B,
    WINK = 0x08,
    LOCK = 0x04,
    PROPRIETARY_CMD = 0x40,
    PROPRIETARY_PICC_CMD = 0x41,
};

inline constexpr uint8_t commandByte(CTAPHID cmd)
{
    return static_cast<uint8_t>(0x80 | static_cast<uint8_t>(cmd));
}

inline constexpr uint32_t kBroadcastCid = 0xFFFFFFFF;
inline constexpr size_t kHidReportSize = 64;
inline constexpr size_t kInitPayloadOffset = 7;

// The channel a report belongs to: its first four bytes, big-endian.
inline constexpr uint32_t readCid(const uint8_t* report)
{
    return (uint32_t{report[0]} << 24) | (uint32_t{report[1]} << 16) | (uint32_t{report[2]} << 8) | report[3];
}
inline constexpr size_t kContPayloadOffset = 5;
inline constexpr size_t kInitPayloadSize = kHidReportSize - kInitPayloadOffset;
inline constexpr size_t kContPayloadSize = kHidReportSize - kContPayloadOffset;
inline constexpr size_t kMaxContinuationPackets = 128;
// 57 + 128 * 59: what one init packet and SEQ 0x00 to 0x7F can carry.
inline constexpr size_t kMaxCtapHidMessage = kInitPayloadSize + kMaxContinuationPackets * kContPayloadSize;

using HidReport = std::array<uint8_t, kHidReportSize>;

// Cuts a message into its init packet and continuation packets, padded with zeros. Nothing when
// the message does not fit into one CTAPHID message, so that no packet of it is ever written.
std::optional<std::vector<HidReport>> buildCtapHidReports(uint32_t cid, uint8_t cmdByte, const Bytes& data);

// The result code of a CTAPHID ERROR answer: channel busy, unknown command and unknown channel
// each have their own, every other error code is kIOReturnError.
IoReturn ctapHidErrorResult(uint8_t errorCode);

enum class ReceiveState { idle, start, processing, done };

// The answer being received.
struct ReceiveVariables {
    uint32_t cid = kBroadcastCid; // only reports of this channel count, the broadcast channel included
    uint8_t seq = 0; // SEQ of the next expected continuation packet
    uint32_t currCid = 0; // CID of the report handled last
    int pos = static_cast<int>(kInitPayloadOffset);
    int count = 0;
    int remain = 0;
    Bytes bytes;
    IoReturn result = kIOReturnSuccess;
};

// What handling one input report asks of the transport around the state machine.
struct ReportOutcome {
    bool signal = false; // wake the waiting request
    bool userPresence = false; // a KEEPALIVE asked for a touch
    bool unknownKeepalive = false; // a KEEPALIVE with a status other than 1 or 2
    bool keepalive = false; // a KEEPALIVE of the awaited request: the key still works on it
};

// The receive state machine of one request: reassembles the answer to the awaited command from
// input reports of any length. Pure and silent; the transport does the waking and printing.
class CtapHidReceiver {
public:
    // Begins a request: state start, variables reset for the channel and the awaited command byte.
    // An INIT request passes its nonce: an INIT answer counts only when it carries that nonce,
    // since on the broadcast channel other programs' INIT answers pass by too.
    void start(uint32_t cid, uint8_t awaitedCmdByte, const Bytes& initNonce = {});
    // Ends the request; later reports are dropped.
    void stop() { m_state = ReceiveState::idle; }

    ReportOutcome handleInputReport(const uint8_t* report, size_t length);

    ReceiveState state() const { return m_state; }
    const ReceiveVariables& variables() const { return m_rv; }
    // The code of the CTAPHID ERROR answer that ended the request, if one did.
    std::optional<uint8_t> errorCode() const { return m_errorCode; }

private:
    ReportOutcome endWithError();
    bool foreignInitAnswer(const uint8_t* report, int available) const;

    ReceiveState m_state = ReceiveState::idle;
    ReceiveVariables m_rv;
    uint8_t m_awaitedCmdByte = commandByte(CTAPHID::INIT);
    Bytes m_initNonce;
    std::optional<uint8_t> m_errorCode;
};
