// The OTP application's operations: read one slot, delete slots, reset the application.
#include "Communication/Ctap2.h"
#include "Communication/OtpFrames.h"
#include "Communication/VendorSettings.h"

#include <openssl/crypto.h>

namespace {

// The PIN an OTP reset installs, wiped when it goes out of scope.
class DefaultOtpPin {
public:
    DefaultOtpPin()
        : m_pin(VendorSettings::defaultOtpPin())
    {
    }
    ~DefaultOtpPin() { OPENSSL_cleanse(m_pin.data(), m_pin.size()); }
    DefaultOtpPin(const DefaultOtpPin&) = delete;
    DefaultOtpPin& operator=(const DefaultOtpPin&) = delete;
    const std::string& text() const { return m_pin; }

private:
    std::string m_pin;
};

void wipe(Bytes& bytes)
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

} // namespace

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

IoReturn Ctap2::resetOtp(const Bytes& adminKey)
{
    Bytes authentication = buildOtpAdminAuthentication(adminKey);
    const Bytes authAnswer = sendVendor(authentication).first;
    wipe(authentication);
    if (authAnswer != SW_SUCCESS)
        return kIOReturnNotPrivileged;

    const DefaultOtpPin pin;
    auto init = buildInitOtpPinFrame(pin.text(), 8);
    Bytes* initFrame = std::get_if<Bytes>(&init);
    if (!initFrame)
        return kIOReturnInvalid;
    const Bytes initAnswer = sendVendor(*initFrame).first;
    wipe(*initFrame);
    if (initAnswer != SW_SUCCESS)
        return kIOReturnError;

    if (pin.text().size() < 2 || pin.text().size() > 16)
        return kIOReturnInvalid;
    Bytes verify = buildOtpFrame(kOtpVerifyPin, Bytes(pin.text().begin(), pin.text().end()));
    const Bytes verifyAnswer = sendVendor(verify).first;
    wipe(verify);
    if (verifyAnswer != SW_SUCCESS)
        return kIOReturnNotPermitted;

    const auto [deleteAnswer, result] = sendVendor(buildOtpFrame(kOtpDeleteSlot, {kOtpAllSlots}));
    return deleteAnswer == SW_SUCCESS ? result : kIOReturnNotPermitted;
}
