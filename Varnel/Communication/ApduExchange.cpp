/*
 * Carries CTAP requests over a transmit function that exchanges one short APDU at a time.
 * sendCtapRequest passes its request to sendApdu, which sends the data block by block and gathers
 * an answer that comes in parts, then polls through the same function while the key answers 91 00.
 * Progress is judged by the status word, so it stays on the answer until the last step strips it.
 */
#include "Communication/ApduExchange.h"

#include "Communication/Diagnostics.h"
#include "Platform/SecretBytes.h"

#include <algorithm>

namespace Apdu {

namespace {

// Header, length byte and data, then Le 00 when asked, in a buffer sized once: a vector that grows
// frees its old buffer, and the data in it, unwiped.
Bytes commandApdu(const Bytes& header, const uint8_t* data, size_t size, bool withLe)
{
    Bytes apdu;
    apdu.reserve(header.size() + 1 + size + 1);
    apdu.insert(apdu.end(), header.begin(), header.end());
    // Without data the length byte is left out too, so a status poll is five bytes: the header and
    // Le.
    if (size) {
        apdu.push_back(static_cast<uint8_t>(size));
        apdu.insert(apdu.end(), data, data + size);
    }
    if (withLe)
        apdu.push_back(0x00);
    return apdu;
}

} // namespace

Bytes statusWord(const Bytes& answer)
{
    // The 00 00 given for a short answer equals neither SW_SUCCESS nor SW_UPDATE, so it ends a
    // chain or a poll as a failure.
    if (answer.size() < 2)
        return {0x00, 0x00};
    return {answer[answer.size() - 2], answer[answer.size() - 1]};
}

Bytes withoutStatusWord(const Bytes& answer)
{
    if (answer.size() < 2)
        return {};
    return Bytes(answer.begin(), answer.end() - 2);
}

std::pair<Bytes, IoReturn> sendApdu(const Transmit& transmit, const Bytes& header, const Bytes& data)
{
    size_t offset = 0;
    // 500 bytes go out as 240, 240 and 20; exactly 240 skip the loop and travel as the last block.
    while (data.size() - offset > kChainBlock) {
        Bytes block = commandApdu(header, data.data() + offset, kChainBlock, false);
        // The chaining bit in the class byte tells the card that more blocks follow: 0x80 becomes
        // 0x90.
        block[0] |= 0x10;
        auto answer = transmit(block);
        wipeBytes(block); // the data can be a PIN or an OTP secret
        if (statusWord(answer.first) != SW_SUCCESS)
            return answer;
        offset += kChainBlock;
    }

    Bytes last = commandApdu(header, data.data() + offset, data.size() - offset, true);
    auto [collected, result] = transmit(last);
    wipeBytes(last);

    size_t passes = 0;
    while (collected.size() >= 2 && collected[collected.size() - 2] == SW1_MORE_DATA) {
        // A key that never stops announcing more data must not hold the work queue for ever.
        if (++passes > kMaxGetResponsePasses || collected.size() - 2 > kMaxCollectedAnswer)
            return {{}, kIOReturnError};
        // The second status byte becomes Le, so it must be read before the resize below drops it:
        // 61 1C asks for 0x1C more bytes.
        const Bytes getResponse{0x00, 0xC0, 0x00, 0x00, collected.back()};
        auto [more, code] = transmit(getResponse);
        collected.resize(collected.size() - 2);
        appendBytes(collected, more);
        result = code;
    }
    return {std::move(collected), result};
}

bool isFidoSelectAnswer(const Bytes& answer)
{
    if (statusWord(answer) != SW_SUCCESS || answer.size() < 2)
        return false;
    const Bytes text = withoutStatusWord(answer);
    const std::string version(text.begin(), text.end());
    return version == "U2F_V2" || version == "FIDO_2_0";
}

std::optional<std::pair<Bytes, Bytes>> splitRawApdu(const Bytes& apdu)
{
    const size_t n = apdu.size();
    if (n < 4)
        return std::nullopt;
    Bytes header(apdu.begin(), apdu.begin() + 4);
    Bytes data;
    const auto take = [&](size_t from, size_t length) {
        const size_t to = std::min(from + length, n);
        if (from < to)
            data.assign(
                apdu.begin() + static_cast<std::ptrdiff_t>(from), apdu.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // A zero fifth byte marks the extended form: 00 01 00 announces 256 data bytes from index 7. A
    // length past the end is cut to what is there, and a trailing Le is dropped.
    if (n >= 8) {
        if (apdu[4] != 0)
            take(5, apdu[4]);
        else
            take(7, (size_t{apdu[5]} << 8) | apdu[6]);
    } else if (n >= 6 && apdu[4] != 0) {
        take(5, apdu[4]);
    }
    return std::make_pair(std::move(header), std::move(data));
}

std::pair<Bytes, IoReturn> sendCtapRequest(const Transmit& transmit, const Bytes& request, std::atomic<bool>& cancel,
    const std::function<void()>& onWaitingForUser)
{
    auto [answer, result] = sendApdu(transmit, NFCCTAP_MSG, request);
    // A cancel that came while the request itself went out is not seen.
    cancel = false;
    bool cancelled = false;
    while (statusWord(answer) == SW_UPDATE) {
        // With more than two bytes, the first one is data and not part of the status word.
        if (answer.size() > 2 && answer[0] == 0x02) {
            if (onWaitingForUser)
                onWaitingForUser();
            printDiagnostic("sendCmdCbor: Waiting for user response");
        }
        std::tie(answer, result) = sendApdu(transmit, NFCCTAP_GETRESPONSE, {});
        // Read after the poll, so a cancel wins even when that poll brought the final answer.
        if (cancel) {
            cancelled = true;
            break;
        }
    }
    IoReturn code = kIOReturnError;
    if (cancelled)
        code = kIOReturnAborted;
    else if (statusWord(answer) == SW_SUCCESS)
        code = result;
    return {withoutStatusWord(answer), code};
}

} // namespace Apdu
