#pragma once

#include <cstdint>

class Tarn5;

// The token on the card's PKCS #15 application; one object per call, held by the factory.
class Tarn5Token {
public:
    virtual int GetTokenInfoFlags() = 0;

    void SetCard(Tarn5* card) { m_card = card; }
    Tarn5* Card() const { return m_card; }
    void SetFlagsRead(uint8_t read) { m_flagsRead = read; }
    uint8_t FlagsRead() const { return m_flagsRead; }

protected:
    Tarn5* m_card = nullptr;
    uint8_t m_flagsRead = 0;
};
