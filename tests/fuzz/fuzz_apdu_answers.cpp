// Plays arbitrary bytes as a card's answers to the APDU transport: command chaining, GET RESPONSE
// joining, status words, the status-update polling and the SELECT check, plus raw APDU splitting.
// The transport may fail, never hang, misread or crash.
#include "Communication/ApduExchange.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The input as a list of answers, each one length byte and that many bytes; once they are used
// up the card stays silent, as a card that left.
class Answers {
public:
    Answers(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    std::pair<Bytes, IoReturn> next(const Bytes&)
    {
        ++m_exchanges;
        if (m_at >= m_size)
            return {{}, kIOReturnTimeout};
        const size_t length = std::min<size_t>(m_data[m_at], m_size - m_at - 1);
        Bytes answer(m_data + m_at + 1, m_data + m_at + 1 + length);
        m_at += 1 + length;
        return {answer, kIOReturnSuccess};
    }
    size_t exchanges() const { return m_exchanges; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    size_t m_exchanges = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The polling prints a line per touch request; the fuzzer needs none of it.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t requestLength = (size_t{data[0]} << 2) | (data[1] & 3);
    const Bytes request(requestLength, 0x5A);
    {
        Answers card(data + 2, size - 2);
        const auto [answer, result]
            = Apdu::sendApdu([&](const Bytes& apdu) { return card.next(apdu); }, Apdu::PROPRIETARY_MSG, request);
        // Every exchange hands out at least one input byte or ends the collection.
        if (card.exchanges() > size + 1 + request.size() / Apdu::kChainBlock + 1)
            std::abort();
        if (answer.size() > size)
            std::abort();
        (void)result;
    }
    {
        Answers card(data + 2, size - 2);
        std::atomic<bool> cancel{false};
        const auto [answer, result]
            = Apdu::sendCtapRequest([&](const Bytes& apdu) { return card.next(apdu); }, request, cancel, [] {});
        if (result == kIOReturnSuccess && answer.size() > size)
            std::abort();
    }
    const Bytes all(data, data + size);
    if (Apdu::isFidoSelectAnswer(all) && all.size() != 8 && all.size() != 10)
        std::abort();
    if (const auto parts = Apdu::splitRawApdu(all)) {
        if (parts->first.size() != 4 || parts->second.size() + 4 > all.size())
            std::abort();
    }
    return 0;
}
