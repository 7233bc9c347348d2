#pragma once

#include "Tarn5.h"

// The LYX card: serial number, free memory and EC key generation, a plain VERIFY.
// Secure messaging is added with the secured key and PIN commands.
class Tarn5Lyx : public Tarn5 {
public:
    explicit Tarn5Lyx(uint16_t version)
        : Tarn5(version)
    {
    }

    int VerifyPin(uint8_t reference, const uint8_t* pin, size_t length) override;
    int VerifyPin(uint8_t reference, CPinCache* cache, size_t length) override;
    int GetSerialNumber(uint8_t* output, size_t* outputLength) override;
    int GetFreeMemory(uint8_t* output) override;
    int GenerateEccKeyPair(uint8_t reference) override;
};
