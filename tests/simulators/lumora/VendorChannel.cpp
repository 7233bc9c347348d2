/*
 * Answers the vendor payloads and the NFC chip's APDUs, each with optional data followed by a
 * two-byte status word. handle() compares whole payloads for the fixed queries and passes OTP
 * traffic to the OTP application. chipApdu() reads and writes the ATS areas in the shared
 * KeyState, where a write needs an earlier unlock. That unlock lives in this object alone and ends
 * with a lock payload, a failed unlock or the key's removal.
 */
#include "VendorChannel.h"

#include "Crypto.h"

#include <cstdio>

namespace lumora {

namespace {

const Bytes kSuccess{0x90, 0x00};
const Bytes kWrongLength{0x67, 0x00};
const Bytes kSecurityNotSatisfied{0x69, 0x82};
const Bytes kWrongData{0x6A, 0x80};
const Bytes kWrongP1P2{0x6A, 0x86};
const Bytes kUnknownInstruction{0x6D, 0x00};
const Bytes kUnknownClass{0x6E, 0x00};

Bytes textWithSuccess(const std::string& text)
{
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), kSuccess.begin(), kSuccess.end());
    return out;
}

bool startsWith(const Bytes& payload, std::initializer_list<uint8_t> prefix)
{
    return payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), payload.begin());
}

// The text a factory-fresh chip carries: family, model digit and whether the key has PKI.
Bytes defaultAtsArea(const Profile& profile)
{
    // Always 12 characters, as the digit is printed as two hex digits and the ending has three
    // letters: digit 2 without PKI gives "KYV VQD02FID". The area is then 13 bytes, the first
    // being 12.
    char text[16];
    std::snprintf(text, sizeof text, "KYV VQD%02X%s", profile.modelDigit, profile.pki ? "PKI" : "FID");
    Bytes area(text, text + 12);
    area.insert(area.begin(), 12); // the length byte
    return area;
}

} // namespace

// m_otp is built from m_settings and m_persist, so those two have to stay declared before it in
// the class. A negative otpSlots selects the profile's count; zero is taken as given.
VendorChannel::VendorChannel(
    const Profile& profile, KeyState& state, VendorSettings settings, std::function<void()> persist)
    : m_profile(profile)
    , m_state(state)
    , m_settings(std::move(settings))
    , m_persist(std::move(persist))
    , m_otp(state, m_settings.otpSlots >= 0 ? static_cast<unsigned>(m_settings.otpSlots) : profile.otpSlots,
          m_settings.otpAdminKey, m_settings.otpSlotCount, m_persist)
{
    if (!m_settings.vendorLog.empty())
        m_log = std::fopen(m_settings.vendorLog.c_str(), "a");
    // Only empty areas get the default, so texts from the state file or the options stay.
    if (m_state.atsArea14.empty())
        m_state.atsArea14 = defaultAtsArea(profile);
    if (m_state.atsArea34.empty())
        m_state.atsArea34 = defaultAtsArea(profile);
}

VendorChannel::~VendorChannel()
{
    if (m_log)
        std::fclose(m_log);
}

// OTP frames show their instruction and, for the slot commands, the slot; PIN frames and the
// administrator key show only what they are.
void VendorChannel::log(const Bytes& payload)
{
    if (!m_log || payload.size() < 2)
        return;
    char line[32];
    // Byte 4 is added only for D9 frames long enough to have it and not of instruction 00, 05 or
    // 06: D9 03 00 00 07 logs "D9 03 07", while a D9 05 frame logs just "D9 05".
    if (payload[0] == 0xD9 && payload.size() >= 5 && payload[1] != 0x00 && payload[1] != 0x05 && payload[1] != 0x06)
        std::snprintf(line, sizeof line, "D9 %02X %02X", payload[1], payload[4]);
    else
        std::snprintf(line, sizeof line, "%02X %02X", payload[0], payload[1]);
    std::fputs(line, m_log);
    std::fputc('\n', m_log);
    // Flushed per line so that a test can read the log while the simulator still runs.
    std::fflush(m_log);
}

void VendorChannel::removed()
{
    m_otp.removed();
    m_chipUnlocked = false;
}

Bytes VendorChannel::historicalBytes() const
{
    const Bytes& area = m_state.atsArea14;
    if (area.empty())
        return {};
    // The length byte is capped by what really follows it, so an area that claims 12 but holds 5
    // more bytes yields those 5.
    const size_t length = std::min<size_t>(area[0], area.size() - 1);
    return Bytes(area.begin() + 1, area.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

Bytes VendorChannel::handle(const Bytes& payload)
{
    // Logged before any check, so refused payloads show up in the log as well.
    log(payload);
    if (m_settings.refuseAll)
        return kUnknownInstruction;
    if (payload.size() < 2)
        return kWrongLength;
    if (payload == Bytes{0x14, 0x01, 0x00, 0x00})
        return textWithSuccess(m_profile.thd89Version);
    if (payload == Bytes{0x15, 0x00})
        return textWithSuccess(m_profile.thm36Version);
    if (payload == Bytes{0x14, 0x05, 0x00, 0x10})
        return textWithSuccess(m_settings.serialNumber);
    if (payload == Bytes{0x37, 0x00}) {
        // A key without the feature answers as if the instruction did not exist; the OTP branch
        // below does the same.
        if (!m_profile.bio)
            return kUnknownInstruction;
        return {static_cast<uint8_t>(m_profile.maxTemplates), static_cast<uint8_t>(m_state.fingerprints.size()), 0x90,
            0x00};
    }
    if (payload == Bytes{0xDA, 0x00}) {
        m_chipUnlocked = false;
        return kSuccess;
    }
    if (payload[0] == 0x20 || payload[0] == 0xD9) {
        if (!m_profile.otp)
            return kUnknownInstruction;
        return payload[0] == 0x20 ? m_otp.authenticateAdmin(payload) : m_otp.handleFrame(payload);
    }
    return kUnknownInstruction;
}

Bytes* VendorChannel::atsArea(uint8_t p2)
{
    if (p2 == 0x14)
        return &m_state.atsArea14;
    if (p2 == 0x34)
        return &m_state.atsArea34;
    return nullptr;
}

Bytes VendorChannel::chipApdu(const Bytes& apdu)
{
    if (apdu.size() < 4)
        return kWrongLength;
    if (apdu[0] != 0x80)
        return kUnknownClass;
    if (startsWith(apdu, {0x80, 0x33, 0x00, 0x00})) {
        if (apdu.size() != 5 + 16 || apdu[4] != 0x10)
            return kWrongLength;
        // The result overwrites the flag, so a wrong code also locks a chip that was unlocked
        // before.
        m_chipUnlocked = crypto::equalSecrets(Bytes(apdu.begin() + 5, apdu.end()), m_settings.chipUnlockCode);
        return m_chipUnlocked ? kSuccess : kSecurityNotSatisfied;
    }
    if (apdu[1] == 0xF2 || apdu[1] == 0xF1) {
        Bytes* area = apdu[2] == 0x00 ? atsArea(apdu[3]) : nullptr;
        if (!area)
            return kWrongP1P2;
        if (apdu[1] == 0xF2) {
            if (apdu.size() != 5)
                return kWrongLength;
            // A length byte of 0 asks for 256 bytes, as in ISO 7816 short APDUs. The copy is
            // padded with zeros or cut to that size: 10 on a 13-byte area gives 13 bytes, three
            // zeros and the status, 18 in all.
            const size_t wanted = apdu[4] ? apdu[4] : 256;
            Bytes answer = *area;
            answer.resize(wanted, 0x00);
            answer.insert(answer.end(), kSuccess.begin(), kSuccess.end());
            return answer;
        }
        if (apdu.size() != 5 + 30 || apdu[4] != 0x1E)
            return kWrongLength;
        if (!m_chipUnlocked)
            return kSecurityNotSatisfied;
        const Bytes data(apdu.begin() + 5, apdu.end());
        // The data is 16 prefix bytes, the length at index 16, then the text. 13 is the most that
        // fits, since 16 + 1 + 13 fills the 30 bytes.
        const uint8_t length = data[16];
        if (!std::equal(m_settings.atsWritePrefix.begin(), m_settings.atsWritePrefix.end(), data.begin())
            || m_settings.atsWritePrefix.size() != 16 || length == 0 || length > 13)
            return kWrongData;
        // Keeps the length byte and the text and drops the prefix and any padding: length 12
        // copies indexes 16 to 28, 13 bytes.
        area->assign(data.begin() + 16, data.begin() + 17 + length);
        m_persist();
        return kSuccess;
    }
    return kUnknownInstruction;
}

} // namespace lumora
