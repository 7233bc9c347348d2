/*
 * Builds the command bytes for the chip and judges what comes back, without doing any exchange
 * itself. Each builder starts with a five-byte header; the unlock and the write add their data
 * behind it. Text answers are cut down to the bytes before the status word, while an area read is
 * checked for length and status apart from its family name.
 */
#include "Communication/VendorCommands.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vendor {

namespace {

bool endsWithSuccess(const Bytes& answer)
{
    return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer[answer.size() - 1] == 0x00;
}

} // namespace

std::pair<std::string, IoReturn> textAnswer(const Bytes& answer, IoReturn result)
{
    if (result != kIOReturnSuccess)
        return {{}, result};
    // Two status bytes alone leave no text, and the iterator range below needs at least that many.
    if (answer.size() < 3)
        return {{}, kIOReturnSuccess};
    const std::string text(answer.begin(), answer.end() - 2);
    if (!QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8())
        return {{}, kIOReturnSuccess};
    return {text, kIOReturnSuccess};
}

SecretBytes buildChipUnlockApdu(const SecretBytes& unlockCode)
{
    SecretBytes apdu(Bytes{0x80, 0x33, 0x00, 0x00, 0x10});
    apdu.append(unlockCode);
    return apdu;
}

Bytes buildAtsReadApdu(uint8_t area)
{
    return {0x80, 0xF2, 0x00, area, 0x10};
}

SecretBytes buildAtsWriteApdu(uint8_t area, uint8_t modelDigit, const SecretBytes& prefix)
{
    SecretBytes apdu(Bytes{0x80, 0xF1, 0x00, area, 0x1E});
    apdu.append(prefix);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", modelDigit);
    const std::string text = std::string(kAtsFamily) + digits + "PKI";
    // The 0x1E in the header counts 30 data bytes: 16 of prefix, this length byte, 12 of text and
    // the closing zero.
    Bytes tail{static_cast<uint8_t>(text.size())};
    tail.insert(tail.end(), text.begin(), text.end());
    tail.push_back(0x00);
    apdu.append(tail);
    return apdu;
}

bool isAtsReadAnswer(const Bytes& answer)
{
    return answer.size() >= 14 && endsWithSuccess(answer);
}

bool atsAreaNamesFamily(const Bytes& answer)
{
    const size_t length = std::strlen(kAtsFamily);
    return answer.size() >= 1 + length && std::equal(kAtsFamily, kAtsFamily + length, answer.begin() + 1);
}

} // namespace Vendor
