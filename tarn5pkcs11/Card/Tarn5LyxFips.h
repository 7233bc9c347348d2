#pragma once

#include "Card/Tarn5Lyx.h"

// The LYX card in FIPS mode: PIN verifications and changes, record writes and key writes all go
// under secure messaging.
class Tarn5LyxFips : public Tarn5Lyx {
public:
    explicit Tarn5LyxFips(uint16_t version)
        : Tarn5Lyx(version)
    {
    }

    int VerifyPin(uint8_t reference, const uint8_t* pin, size_t length) override;
    int VerifyPin(uint8_t reference, CPinCache* cache, size_t length) override;
    int SM_VerifyPin(uint8_t reference, const uint8_t* pin, size_t length) override;
    int SM_ChangeCode(
        uint8_t reference, const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength) override;
    int SM_WriteRecord(uint8_t record, size_t length, const uint8_t* data, unsigned char logFlags) override;
    int SM_PutKey(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data, int chaining) override;
    int SM_PutKey(uint16_t offset, size_t length, const uint8_t* data, int chaining) override;

private:
    int SecuredPinCommand(const char* name, const uint8_t* plain, size_t length);
};
