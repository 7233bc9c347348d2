#pragma once

#include "Platform/Bytes.h"
#include "Platform/IoReturn.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

// The ISO 7816-4 side of CTAP over a card: command chaining, GET RESPONSE, the answers of the
// FIDO applet and the CTAP status-update polling, over any single-APDU exchange. Pure apart from
// the exchange itself and the diagnostic line, so that the answer handling can be fuzzed.
namespace Apdu {

// One APDU out, the whole answer (status word included) back.
using Transmit = std::function<std::pair<Bytes, IoReturn>(const Bytes& apdu)>;

inline constexpr uint8_t SW1_MORE_DATA = 0x61;
inline const Bytes SW_SUCCESS{0x90, 0x00};
inline const Bytes SW_UPDATE{0x91, 0x00};
inline const Bytes NFCCTAP_MSG{0x80, 0x10, 0x80, 0x00};
inline const Bytes PROPRIETARY_MSG{0x80, 0x40, 0x00, 0x00};
inline const Bytes NFCCTAP_GETRESPONSE{0x80, 0x11, 0x00, 0x00};
inline const Bytes NFCCTAP_SELECT{0x00, 0xA4, 0x04, 0x00};
inline const Bytes NFCCTAP_DESELECT{0x80, 0x12, 0x01, 0x00};
inline const Bytes AID_FIDO{0xA0, 0x00, 0x00, 0x06, 0x47, 0x2F, 0x00, 0x01};

// Commands go out in blocks of this many data bytes.
inline constexpr size_t kChainBlock = 240;
// GET RESPONSE gives up past this much answer data (twice the largest CTAPHID message, 7,609
// bytes) or past this many passes (that much data in full 256-byte parts, and some).
inline constexpr size_t kMaxCollectedAnswer = 16384;
inline constexpr size_t kMaxGetResponsePasses = 80;

// The last two bytes, or 00 00 when the answer is shorter.
Bytes statusWord(const Bytes& answer);
// The answer without its status word (empty when shorter than two bytes).
Bytes withoutStatusWord(const Bytes& answer);

// One command in short APDUs: 240-byte chained blocks, the last block with Le 00, then
// GET RESPONSE while the key announces more data. The collected answer ends with the last
// status word; the code is that of the last exchange.
std::pair<Bytes, IoReturn> sendApdu(const Transmit& transmit, const Bytes& header, const Bytes& data);

// The FIDO applet's answer to SELECT: 90 00 after the text "U2F_V2" or "FIDO_2_0".
bool isFidoSelectAnswer(const Bytes& answer);

// A complete APDU split into its header and data (short or extended Lc); none under 4 bytes.
std::optional<std::pair<Bytes, Bytes>> splitRawApdu(const Bytes& apdu);

// A CTAP request (command byte and CBOR) with the status-update polling. onWaitingForUser runs
// on every update that says the key waits for a touch; cancel is cleared once the request is
// sent and read after every poll. The answer is the key's CTAP answer without status word.
std::pair<Bytes, IoReturn> sendCtapRequest(const Transmit& transmit, const Bytes& request, std::atomic<bool>& cancel,
    const std::function<void()>& onWaitingForUser);

} // namespace Apdu
