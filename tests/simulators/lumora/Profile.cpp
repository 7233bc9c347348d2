#include "Profile.h"

namespace lumora {

namespace {

Profile make(std::string name, std::string aaguid, std::string thd89, uint8_t modelDigit)
{
    Profile p;
    p.name = std::move(name);
    p.aaguid = std::move(aaguid);
    p.versions = {"FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1"};
    p.thd89Version = std::move(thd89);
    p.thm36Version = "2.1.7";
    p.modelDigit = modelDigit;
    p.firmwareVersion = 0x010400;
    return p;
}

std::vector<Profile> buildProfiles()
{
    constexpr const char* kLumora = "7d3e1a90-4c2b-4e8f-9a61-0b5c2d8e4f17";
    constexpr const char* kNfc = "2f8b6c14-9d07-4a3e-8c25-61e0b7d9a3c4";
    constexpr const char* kPlus = "e41c7b52-3a96-4d08-b1f7-8c2e05a9d6b3";
    constexpr const char* kBio = "5a09d3e7-b618-4f2c-a4d0-97c3e1b85f26";
    std::vector<Profile> profiles;

    // Firmware on either side of the OTP minimum (1.00.00.15) of the basic model.
    profiles.push_back(make("lumora", kLumora, "1.00.00.16", 1));
    profiles.back().nfc = false;
    profiles.push_back(make("lumora-no-otp", kLumora, "1.00.00.14", 1));
    profiles.back().nfc = false;
    profiles.back().otp = false;

    // The card, on either side of its OTP minimum (1.00.00.8).
    profiles.push_back(make("lumora-nfc", kNfc, "1.00.00.9", 2));
    profiles.push_back(make("lumora-nfc-no-otp", kNfc, "1.00.00.7", 2));
    profiles.back().otp = false;

    // One AAGUID, told apart by the PKI minimum (1.04.00.0).
    profiles.push_back(make("lumora-plus", kPlus, "1.03.00.9", 3));
    profiles.push_back(make("lumora-plus2", kPlus, "1.04.00.3", 3));
    profiles.back().pki = true;

    profiles.push_back(make("lumora-plus-bio", kBio, "1.00.00.5", 3));
    profiles.back().bio = true;

    // Only the preview credential management: a CTAP 2.0 key with the 2.1 preview commands.
    profiles.push_back(make("lumora-preview", kLumora, "1.00.00.12", 1));
    profiles.back().versions = {"FIDO_2_0", "FIDO_2_1_PRE"};
    profiles.back().ctap21 = false;
    profiles.back().credMgmt = false;
    profiles.back().credMgmtPreview = true;
    profiles.back().pinUvAuthToken = false;
    profiles.back().selection = false;
    profiles.back().pinProtocols = {1};
    profiles.back().otp = false;
    profiles.back().nfc = false;

    // A CTAP 2.1-PRE key as found in the field: it lists credMgmt but not pinUvAuthToken, so it
    // takes credential management as 0x0A with the CTAP 2.0 token, refuses clientPIN 0x09 and has
    // no authenticatorSelection; PIN/UV auth protocol one only.
    profiles.push_back(make("lumora-21-pre", kLumora, "1.00.00.12", 1));
    profiles.back().versions = {"FIDO_2_0", "FIDO_2_1_PRE"};
    profiles.back().ctap21 = false;
    profiles.back().pinUvAuthToken = false;
    profiles.back().selection = false;
    profiles.back().pinProtocols = {1};
    profiles.back().otp = false;
    profiles.back().nfc = false;

    // PIN/UV auth protocol one only, and protocols two and one.
    profiles.push_back(make("lumora-pin-one", kLumora, "1.00.00.16", 1));
    profiles.back().pinProtocols = {1};
    profiles.push_back(make("lumora-pin-two-one", kLumora, "1.00.00.16", 1));
    profiles.back().pinProtocols = {2, 1};
    return profiles;
}

} // namespace

std::vector<uint8_t> aaguidBytes(const Profile& profile)
{
    std::vector<uint8_t> out;
    const std::string& text = profile.aaguid;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

const std::vector<Profile>& allProfiles()
{
    static const std::vector<Profile> profiles = buildProfiles();
    return profiles;
}

const Profile* findProfile(const std::string& name)
{
    for (const Profile& p : allProfiles())
        if (p.name == name)
            return &p;
    return nullptr;
}

} // namespace lumora
