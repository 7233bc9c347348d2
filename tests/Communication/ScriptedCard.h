#pragma once

// A card behind the APDU transport that answers from a script and keeps every APDU sent to it.
#include "Communication/PcscHelper.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class ScriptedCard : public PcscHelper {
public:
    using Answer = std::pair<Bytes, IoReturn>;

    explicit ScriptedCard(UserInputAction action = nullptr)
        : PcscHelper(std::move(action))
    {
    }

    // Answers in order; once they are used up, `fallback` answers (90 00 when unset).
    std::deque<Answer> answers;
    std::function<Answer(const Bytes& apdu)> fallback;
    // Runs before each answer, for tests that act while an exchange is under way.
    std::function<void(size_t index)> onTransmit;

    std::vector<Bytes> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

    Answer transmit(const Bytes& apdu) override
    {
        size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            m_sent.push_back(apdu);
            index = m_sent.size() - 1;
        }
        if (onTransmit)
            onTransmit(index);
        if (!answers.empty()) {
            Answer next = answers.front();
            answers.pop_front();
            return next;
        }
        return fallback ? fallback(apdu) : Answer{{0x90, 0x00}, kIOReturnSuccess};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_sent;
};

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}
