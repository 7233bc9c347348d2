// Reads arbitrary bytes as the OTP application's answer to reading a slot, and as the vendor
// channel's text answers. The parsers may refuse them, never misread or crash.
#include "Communication/OtpFrames.h"
#include "Communication/VendorCommands.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes answer(data, data + size);
    OtpSetting setting;
    const IoReturn result = parseOtpSlotAnswer(answer, setting);
    if (result == kIOReturnSuccess) {
        if (size < 15 || answer[size - 2] != 0x90 || answer[size - 1] != 0x00)
            std::abort();
        if (setting.name.toUtf8().size() > static_cast<qsizetype>(size - 15))
            std::abort();
    } else if (!setting.name.isEmpty() || setting.timePeriod != 30) {
        std::abort();
    }
    const auto [text, code] = Vendor::textAnswer(answer, kIOReturnSuccess);
    if (code != kIOReturnSuccess || text.size() + 2 > std::max<size_t>(size, 2))
        std::abort();
    if (buildRenameOtpSlotFrame(1, setting.name).size() > 4 + 255)
        std::abort();
    return 0;
}
