#pragma once

#include "Tarn5Token.h"

// The token of the LYX card.
class Tarn5LyxToken : public Tarn5Token {
public:
    // Reads the first 25 bytes of the object flags record into the slot record.
    int GetTokenInfoFlags() override;
};
