// The OTP application's operations: read one slot, delete slots, reset the application.
#include "Communication/Ctap2.h"
#include "Communication/OtpFrames.h"
#include "Communication/VendorSettings.h"

// Runs the OTP application's frames over the vendor channel and judges them by the two status
// bytes that come back. Frames go out through sendVendor, and otpExchange adds the check against
// SW_SUCCESS on top of sendOtpFrame. Reading a slot instead hands the whole answer to a parser,
// and the caller's setting is replaced before the exchange, so after a failure it no longer holds
// the old values.
IoReturn Ctap2::getOtpSlot(uint8_t slot, std::shared_ptr<OtpSetting>& setting, IoReturn* exchange)
{
    setting = std::make_shared<OtpSetting>();
    // A failed exchange is an answer that does not parse; the transport's code goes to exchange.
    const auto [answer, result] = sendVendor(buildReadOtpSlotFrame(slot));
    if (exchange)
        *exchange = result;
    return parseOtpSlotAnswer(answer, *setting);
}

std::pair<Bytes, IoReturn> Ctap2::sendOtpFrame(const Bytes& frame)
{
    if (frame.empty())
        return {{}, kIOReturnInvalid};
    return sendVendor(frame);
}

IoReturn Ctap2::otpExchange(const Bytes& frame)
{
    const auto [answer, result] = sendOtpFrame(frame);
    if (result != kIOReturnSuccess)
        return result;
    return answer == SW_SUCCESS ? kIOReturnSuccess : kIOReturnInvalid;
}

IoReturn Ctap2::deleteOtpSlot(uint8_t slot)
{
    // A refusal by the key and an exchange that failed both end as kIOReturnError here, unlike in
    // otpExchange, which passes the transport's code on.
    const auto [answer, result] = sendVendor(buildOtpFrame(kOtpDeleteSlot, {slot}));
    return answer == SW_SUCCESS ? result : kIOReturnError;
}

// The steps build on one another: authenticate, initialise the PIN, verify it, delete all slots.
// Each goes out only after the one before was answered with 90 00.
IoReturn Ctap2::resetOtp(const SecretBytes& adminKey)
{
    const Bytes authAnswer = sendVendor(buildOtpAdminAuthentication(adminKey).bytes()).first;
    if (authAnswer != SW_SUCCESS)
        return kIOReturnNotPrivileged;

    const SecretBytes pin = VendorSettings::defaultOtpPin();
    const auto init = buildInitOtpPinFrame(pin, 8);
    // The builder returns a variant; without the SecretBytes alternative there is no frame to
    // send.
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
