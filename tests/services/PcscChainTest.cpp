// Proves the test chain: a simulated card on a virtual reader of the private pcscd is seen
// through the PC/SC API like a real one.
#include "support/ChildProcess.h"
#include "support/VirtualReader.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class PcscChain : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, so no test runs without a context.
    void SetUp() override
    {
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context), SCARD_S_SUCCESS);
    }
    void TearDown() override { SCardReleaseContext(m_context); }

    SCARDCONTEXT m_context = 0;
};

TEST_F(PcscChain, CardOnVirtualReaderAnswersThroughPcsc)
{
    const std::string reader = testReaderName();
    ASSERT_TRUE(waitForCardState(reader, false)) << "a card of an earlier test is still in the reader";
    const std::string port = std::getenv("VARNEL_VPCD_PORT");
    // The simulator takes the port and the ATR in hex; the 40 digits are the 20 bytes expected
    // from SCardStatus below.
    ChildProcess card({ECHO_CARD_PATH, port, "3B8F8001804F0CA000000306030001000000006A"});
    ASSERT_TRUE(card.started());
    // A started process is not yet a card in the reader: it must connect to the port first, and
    // SCardConnect would fail before that.
    ASSERT_TRUE(waitForCardState(reader, true));

    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                  &handle, &protocol),
        SCARD_S_SUCCESS);

    BYTE atr[MAX_ATR_SIZE];
    // Holds the buffer's capacity going in and the ATR's real length coming out.
    DWORD atrLength = sizeof atr;
    DWORD state = 0;
    DWORD readerLength = 0;
    ASSERT_EQ(SCardStatus(handle, nullptr, &readerLength, &state, &protocol, atr, &atrLength), SCARD_S_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(atr, atr + atrLength),
        (std::vector<BYTE>{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x01,
            0x00, 0x00, 0x00, 0x00, 0x6A}));

    // Four header bytes, the length 03 and three data bytes. The card sends the data back and adds
    // 90 00, which makes the five bytes expected below.
    const std::vector<BYTE> command{0x00, 0xCA, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33};
    // Room for 256 data bytes and the two status bytes.
    BYTE answer[258];
    DWORD answerLength = sizeof answer;
    // The request header must match the protocol that SCardConnect settled on.
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    ASSERT_EQ(
        SCardTransmit(handle, pci, command.data(), command.size(), nullptr, answer, &answerLength), SCARD_S_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(answer, answer + answerLength), (std::vector<BYTE>{0x11, 0x22, 0x33, 0x90, 0x00}));
    SCardDisconnect(handle, SCARD_LEAVE_CARD);

    card.stop();
    EXPECT_TRUE(waitForCardState(reader, false)) << "the card must leave the reader when its simulator ends";
}

} // namespace
