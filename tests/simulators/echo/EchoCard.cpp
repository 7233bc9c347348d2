// A trivial virtual card: answers SELECT with 9000 and any other command with its data
// followed by 9000. Usage: echo-card PORT [ATR-HEX]
#include "VpcdLink.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class EchoCard : public VirtualCard {
public:
    explicit EchoCard(std::vector<uint8_t> atr)
        : m_atr(std::move(atr))
    {
    }
    std::vector<uint8_t> atr() override { return m_atr; }
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& apdu) override
    {
        // Too short for the four header bytes: the answer is 6700, wrong length.
        if (apdu.size() < 4)
            return {0x67, 0x00};
        std::vector<uint8_t> answer;
        // Data starts after the length byte at index 4, and a length beyond what arrived is cut.
        // For 00 CA 00 00 05 11 22, min(5, 2) copies two bytes and the answer is 11 22 90 00.
        if (apdu[1] != 0xA4 && apdu.size() > 5)
            answer.assign(apdu.begin() + 5, apdu.begin() + 5 + std::min<size_t>(apdu[4], apdu.size() - 5));
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }

private:
    std::vector<uint8_t> m_atr;
};

std::vector<uint8_t> parseHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // Two digits make a byte. A single digit left at the end is dropped, and a pair without a hex
    // digit makes stoul() throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [ATR-HEX]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    EchoCard card(parseHex(argc > 2 ? argv[2] : "3B8080010101"));
    // Installed before the link is made: its constructor may retry for seconds, and SIGTERM has to
    // reach requestStop() then too.
    std::signal(SIGTERM, [](int) { VpcdLink::requestStop(); });
    VpcdLink link(port);
    if (!link.connected()) {
        std::fprintf(stderr, "echo-card: cannot reach the reader on port %u\n", port);
        return 1;
    }
    return link.serve(card) ? 0 : 1;
}
