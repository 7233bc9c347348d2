// What the transports leave in freed memory when they send a secret: nothing. Each message holds a
// marker; the watch counts the heap blocks freed while it was sent that still hold the marker.
#include "Communication/ApduExchange.h"
#include "Communication/HidHelper.h"
#include "Platform/SecretBytes.h"
#include "support/FreedMemoryWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A message of the given length with the marker at the given offset, as the callers hold secrets.
SecretBytes messageWithMarker(size_t length, size_t markerAt)
{
    SecretBytes message;
    message.resize(length);
    std::copy(kFreedMemoryMarker.begin(), kFreedMemoryMarker.end(), message.data() + markerAt);
    return message;
}

bool holdsMarker(const uint8_t* begin, const uint8_t* end)
{
    return std::search(begin, end, kFreedMemoryMarker.begin(), kFreedMemoryMarker.end()) != end;
}

struct Placement {
    size_t length;
    size_t markerAt;
};

// A key on USB that takes the packets without keeping them and never answers.
class PacketSink : public HidDevice {
public:
    PacketSink()
        : HidDevice(0x0102030000000000)
    {
    }
    IoReturn writeReport(const uint8_t* report, size_t size) override
    {
        sawMarker = sawMarker || holdsMarker(report, report + size);
        return kIOReturnSuccess;
    }
    bool sawMarker = false;
};

} // namespace

TEST(FreedSecrets, AnApduFrameLeavesNoCopyOfItsData)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    // An OTP frame of 35 bytes fills its 40-byte APDU exactly; longer data goes out in chained blocks.
    const Placement placements[] = {{35, 0}, {100, 40}, {300, 10}, {300, 270}};
    for (const Placement& placement : placements) {
        SCOPED_TRACE(testing::Message() << placement.length << " bytes, marker at " << placement.markerAt);
        bool sent = false;
        const Apdu::Transmit card = [&](const Bytes& apdu) {
            sent = sent || holdsMarker(apdu.data(), apdu.data() + apdu.size());
            return std::pair{Bytes{0x90, 0x00}, kIOReturnSuccess};
        };
        FreedMemoryWatch watch;
        {
            const SecretBytes data = messageWithMarker(placement.length, placement.markerAt);
            EXPECT_EQ(Apdu::sendApdu(card, Apdu::PROPRIETARY_MSG, data.bytes()).second, kIOReturnSuccess);
        }
        EXPECT_TRUE(sent);
        EXPECT_EQ(watch.blocksHolding(), 0u) << "largest such block: " << watch.largestBlockHolding() << " bytes";
        EXPECT_TRUE(watch.spreadBlocks().empty()) << "a part of the data left";
    }
}

TEST(FreedSecrets, CtapHidPacketsLeaveNoCopyOfTheirData)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    // In the init packet of a two-packet message and in a later continuation packet.
    const Placement placements[] = {{100, 0}, {100, 30}, {300, 200}};
    for (const Placement& placement : placements) {
        SCOPED_TRACE(testing::Message() << placement.length << " bytes, marker at " << placement.markerAt);
        HidHelper helper;
        helper.setResponseTimeout(std::chrono::milliseconds(1));
        auto key = std::make_shared<PacketSink>();
        helper.setDevice(key);
        FreedMemoryWatch watch;
        {
            const SecretBytes data = messageWithMarker(placement.length, placement.markerAt);
            CaptureStdout(); // nothing answers: the request times out
            helper.sendCmd(0x01020304, CTAPHID::CBOR, data.bytes());
            GetCapturedStdout();
        }
        EXPECT_EQ(watch.blocksHolding(), 0u) << "largest such block: " << watch.largestBlockHolding() << " bytes";
        EXPECT_TRUE(watch.spreadBlocks().empty()) << "a part of the data left";
        EXPECT_TRUE(key->sawMarker);
        helper.setDevice(nullptr);
    }
}
