// Feeds arbitrary input reports of any length to the CTAPHID receive state machine. It may drop
// them or end the request, but never store more than the announced length, and a complete
// answer is exactly that long. A message framed by us must come back whole.
#include "Communication/CtapHid.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: which channel and command are awaited, and whether an INIT awaits its nonce.
    const uint32_t cid = (data[0] & 1) ? kBroadcastCid : 0x01020304;
    const uint8_t awaited = (data[0] & 2) ? commandByte(CTAPHID::CBOR) : commandByte(CTAPHID::INIT);
    const Bytes nonce = (data[0] & 4) ? Bytes{1, 2, 3, 4, 5, 6, 7, 8} : Bytes{};
    CtapHidReceiver receiver;
    receiver.start(cid, awaited, nonce);
    size_t pos = 1;
    while (pos < size) {
        // Each report: a length byte, then up to that many bytes (at most what is left).
        const size_t length = std::min<size_t>(data[pos] % 70, size - pos - 1);
        ++pos;
        (void)receiver.handleInputReport(data + pos, length);
        pos += length;
        const ReceiveVariables& rv = receiver.variables();
        check(rv.count >= 0 && static_cast<size_t>(rv.count) <= rv.bytes.size());
        check(rv.bytes.size() <= 0xFFFF);
        if (receiver.state() == ReceiveState::done && rv.result == kIOReturnSuccess)
            check(static_cast<size_t>(rv.count) == rv.bytes.size() && rv.remain <= 0);
    }

    // Our own framing of the input reassembles to the input.
    const Bytes message(data, data + std::min<size_t>(size, kMaxCtapHidMessage));
    const auto reports = buildCtapHidReports(0x0A0B0C0D, commandByte(CTAPHID::CBOR), message);
    check(reports.has_value());
    CtapHidReceiver roundTrip;
    roundTrip.start(0x0A0B0C0D, commandByte(CTAPHID::CBOR));
    for (const HidReport& report : *reports)
        (void)roundTrip.handleInputReport(report.data(), report.size());
    if (!message.empty())
        check(roundTrip.state() == ReceiveState::done && roundTrip.variables().bytes == message);
    return 0;
}
