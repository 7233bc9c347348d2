#pragma once

#include "Card/Tarn5.h"

// The LYX card: serial number, free memory and EC key generation, a plain VERIFY, and the
// secure-messaging machinery (AES-192-CBC cryptograms, 4-byte AES-CMAC).
class Tarn5Lyx : public Tarn5 {
public:
    static constexpr size_t kKeyLength = 24;
    // Secured reads and writes of key material move at most this much per command.
    static constexpr size_t kSecuredBlock = 232;

    explicit Tarn5Lyx(uint16_t version)
        : Tarn5(version)
    {
    }

    int VerifyPin(uint8_t reference, const uint8_t* pin, size_t length) override;
    int VerifyPin(uint8_t reference, CPinCache* cache, size_t length) override;
    int SM_GetKey(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer) override;
    int SM_GetKey(uint16_t offset, size_t length, uint8_t* answer) override;
    int GetSerialNumber(uint8_t* output, size_t* outputLength) override;
    int GetFreeMemory(uint8_t* output) override;
    int GenerateEccKeyPair(uint8_t reference) override;

    // kind 2: the plain command expects data (byte 4 is Le); else it carries data (byte 4 is Lc).
    // The secured command's length, 0 when GET CHALLENGE failed.
    size_t ConvertToSecureMessagingApdu(
        int kind, const uint8_t* plain, size_t plainLength, uint8_t* output, const uint8_t* key);
    int ValidateSecureMessagingResponse(const uint8_t* answer, size_t length, const uint8_t* key);
    static uint16_t GetSecureMessagingCommandStatus(const uint8_t* answer, size_t length);
    static void ComputeMac(const uint8_t* input, size_t length, uint8_t* output, const uint8_t* key);
    static void GenerateSubKeys(const uint8_t* key, size_t outputLength, uint8_t* output);
    int IsResponseMacValid(const uint8_t* received, const uint8_t* computed);

protected:
    // One secured command: key, challenge, command, GET RESPONSE, the MAC checked before the
    // inner status is looked at; answer data (when asked for) decrypted. 1 with the inner status
    // when the answer is authentic, else 0. A command the repair path could not resend is built
    // again with a fresh challenge, once.
    int RunSecured(const char* name, int kind, const uint8_t* plain, size_t plainLength, unsigned char logFlags,
        uint16_t* innerStatus, uint8_t* data, size_t dataLength);
};
