/*
 * Builds each card command as raw bytes, header first and then the length and data, and passes it
 * to a send helper inherited from Tarn5. The PIN check from a cache goes to the base class
 * unchanged. Callers test the results as success or failure, and output buffers belong to them.
 */
#include "Tarn5Lyx.h"

#include "Debug.h"
#include "Pcsc.h"

#include <openssl/crypto.h>

#include <vector>

int Tarn5Lyx::VerifyPin(uint8_t reference, const uint8_t* pin, size_t length)
{
    m_debug->LOG("Tarn5Lyx::VerifyPin() - Enter");
    // The length is sent as one byte: 256 would be cast to 0 and no longer match the data behind
    // it.
    if (length > 255)
        return 0;
    std::vector<uint8_t> command{0x00, 0x20, 0x00, reference, static_cast<uint8_t>(length)};
    command.insert(command.end(), pin, pin + length);
    const int result = SendPinCommand(command.data(), command.size());
    // The command holds the PIN in the clear, so it is wiped before the vector gives its memory
    // back.
    OPENSSL_cleanse(command.data(), command.size());
    m_debug->LOG("Tarn5Lyx::VerifyPin() - Exit");
    return result;
}

int Tarn5Lyx::VerifyPin(uint8_t reference, CPinCache* cache, size_t length)
{
    return Tarn5::VerifyPin(reference, cache, length);
}

int Tarn5Lyx::GetSerialNumber(uint8_t* output, size_t* outputLength)
{
    static const uint8_t command[] = {0x80, 0x14, 0x00, 0x00, 0x08};
    // Working on a copy leaves the caller's length as it was when the command fails.
    size_t answerLength = *outputLength;
    if (!SimpleCommand("Tarn5Lyx::GetSerialNumber", command, sizeof command, output, &answerLength, 0))
        return 0;
    *outputLength = answerLength;
    return 1;
}

int Tarn5Lyx::GetFreeMemory(uint8_t* output)
{
    static const uint8_t command[] = {0x80, 0x14, 0x04, 0x00, 0x03};
    size_t answerLength = 3;
    return SimpleCommand("Tarn5Lyx::GetFreeMemory", command, sizeof command, output, &answerLength, 0);
}

int Tarn5Lyx::GenerateEccKeyPair(uint8_t reference)
{
    const uint8_t command[] = {0x00, 0x46, 0x00, 0x00, 0x01, reference};
    return SimpleCommand("Tarn5Lyx::GenerateEccKeyPair", command, sizeof command, nullptr, nullptr, 0);
}
