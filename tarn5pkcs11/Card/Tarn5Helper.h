#pragma once

#include <cstddef>
#include <cstdint>

// Static helpers of secure messaging: padding, MAC input, command composition, initial-vector
// arithmetic, key diversification and the parsing of secured answers. No instances.
class Tarn5Helper {
public:
    // The constants of the key-diversification scheme. They are the same for every card (the
    // library writes the derived keys at initialisation and derives them again for every secured
    // command), so they are one setting of the library; never logged. The SO key of a FIPS token
    // follows the same scheme with the 8-byte SO secret as V, so this setting covers it as well.
    struct DiversificationScheme {
        uint8_t changedByte = 7; // which serial-number byte V changes when no value is given
        uint8_t step = 0xA5; // added to that byte
        uint8_t keyOffset = 4; // first of the 24 digest bytes that form the key
    };
    static DiversificationScheme& Scheme();

    // The parts of a secured answer: [87 L ind crypt | 81 L plain] 99 02 SW 8E 04 MAC.
    struct SecuredAnswer {
        const uint8_t* cryptogram = nullptr; // after the padding indicator
        size_t cryptogramLength = 0;
        uint8_t paddingIndicator = 0;
        const uint8_t* plain = nullptr;
        size_t plainLength = 0;
        bool hasStatus = false;
        uint16_t status = 0x6F00;
        const uint8_t* mac = nullptr; // the 4 MAC bytes
        size_t macInputLength = 0; // the bytes before the 8E object
    };
    // Every length is bounded by the answer; false when the answer is not of that form.
    static bool ParseSecuredAnswer(const uint8_t* answer, size_t length, SecuredAnswer* parsed);

    static void PadDataForSecureMessaging(uint8_t* buffer, size_t* length, size_t padLength);
    static size_t PopulateDataForMacCalculation(
        const uint8_t* cryptogram, size_t length, uint8_t* buffer, size_t position, uint8_t paddingIndicator);
    // kind 2: the plain command expects data (its fifth byte is Le); other kinds carry data.
    static size_t ComposeActualSecureMessagingCommand(int kind, const uint8_t* plain, size_t cryptogramLength,
        const uint8_t* cryptogram, uint8_t paddingIndicator, const uint8_t* mac, uint8_t* output);
    static void IncrementInitialVectorForSecureMessaging(uint8_t* vector, size_t length);
    static void LeftShiftByOne(uint8_t* bytes, size_t length);
    // value: an optional 8-byte value; without it V is the serial with one byte stepped.
    static int GenerateDiversifiedKey(
        const uint8_t* serial, size_t serialLength, const uint8_t* value, uint8_t* output);
};
