// The OTP application's operations: read one slot, delete slots, reset the application.
#include "Communication/Ctap2.h"
#include "Communication/OtpFrames.h"
#include "Communication/VendorSettings.h"

IoReturn Ctap2::getOtpSlot(uint8_t slot, std::shared_ptr<OtpSetting>& setting)
{
    setting = std::make_shared<OtpSetting>();
    // The transport's code is not looked at: a failed exchange is an answer that does not parse.
    const Bytes answer = sendVendor(buildReadOtpSlotFrame(slot)).first;
    return parseOtpSlotAnswer(answer, *setting);
}

IoReturn Ctap2::deleteOtpSlot(uint8_t slot)
{
    const auto [answer, result] = sendVendor(buildOtpFrame(kOtpDeleteSlot, {slot}));
    return answer == SW_SUCCESS ? result : kIOReturnError;
}

IoReturn Ctap2::resetOtp(const SecretBytes& adminKey)
{
    const Bytes authAnswer = sendVendor(buildOtpAdminAuthentication(adminKey).bytes()).first;
    if (authAnswer != SW_SUCCESS)
        return kIOReturnNotPrivileged;

    const SecretBytes pin = VendorSettings::defaultOtpPin();
    const auto init = buildInitOtpPinFrame(pin, 8);
    const SecretBytes* initFrame = std::get_if<SecretBytes>(&init);
    if (!initFrame)
        return kIOReturnInvalid;
    const Bytes initAnswer = sendVendor(initFrame->bytes()).first;
    if (initAnswer != SW_SUCCESS)
        return kIOReturnError;

    if (pin.size() < 2 || pin.size() > 16)
        return kIOReturnInvalid;
    const Bytes verifyAnswer = sendVendor(buildSecretOtpFrame(kOtpVerifyPin, pin).bytes()).first;
    if (verifyAnswer != SW_SUCCESS)
        return kIOReturnNotPermitted;

    const auto [deleteAnswer, result] = sendVendor(buildOtpFrame(kOtpDeleteSlot, {kOtpAllSlots}));
    return deleteAnswer == SW_SUCCESS ? result : kIOReturnNotPermitted;
}
