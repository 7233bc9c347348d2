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
    if (answer.size() < 3)
        return {{}, kIOReturnSuccess};
    const std::string text(answer.begin(), answer.end() - 2);
    if (!QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8())
        return {{}, kIOReturnSuccess};
    return {text, kIOReturnSuccess};
}

Bytes buildChipUnlockApdu(const Bytes& unlockCode)
{
    Bytes apdu{0x80, 0x33, 0x00, 0x00, 0x10};
    appendBytes(apdu, unlockCode);
    return apdu;
}

Bytes buildAtsReadApdu(uint8_t area)
{
    return {0x80, 0xF2, 0x00, area, 0x10};
}

Bytes buildAtsWriteApdu(uint8_t area, uint8_t modelDigit, const Bytes& prefix)
{
    Bytes apdu{0x80, 0xF1, 0x00, area, 0x1E};
    appendBytes(apdu, prefix);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", modelDigit);
    const std::string text = std::string(kAtsFamily) + digits + "PKI";
    apdu.push_back(static_cast<uint8_t>(text.size()));
    apdu.insert(apdu.end(), text.begin(), text.end());
    apdu.push_back(0x00);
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
