/*
 * Serves the one-time-password slots by turning each request frame into a change or lookup in the
 * shared KeyState and an answer ending in a status word. handleFrame checks the framing, gives
 * planned test answers precedence, then dispatches on the instruction byte. Apart from PIN
 * verification, the handlers test their authorisation first, then lengths and values, and touch
 * the state only once everything has passed. Changes to the state go through m_persist before the
 * answer is returned, while the two authentication flags live only in this object. Administrator
 * authentication arrives outside handleFrame and must precede PIN initialisation; a verified PIN
 * must precede the slot work.
 */
#include "OtpApplet.h"

#include "Crypto.h"
#include "OtpCodes.h"

namespace lumora {

namespace {

const Bytes kSuccess{0x90, 0x00};
const Bytes kWrongLength{0x67, 0x00};
const Bytes kSecurityNotSatisfied{0x69, 0x82};
const Bytes kBlocked{0x69, 0x83};
const Bytes kWrongData{0x6A, 0x80};
const Bytes kEmptySlot{0x6A, 0x83};
const Bytes kUnknownInstruction{0x6D, 0x00};

constexpr size_t kMinPin = 2;
constexpr size_t kMaxPin = 16;
constexpr size_t kMaxSecret = 64;

Bytes withSuccess(Bytes data)
{
    data.insert(data.end(), kSuccess.begin(), kSuccess.end());
    return data;
}

} // namespace

OtpApplet::OtpApplet(KeyState& state, unsigned slots, Bytes adminKey, bool slotCount, std::function<void()> persist)
    : m_state(state)
    , m_slots(slots)
    , m_adminKey(std::move(adminKey))
    , m_persist(std::move(persist))
    , m_slotCount(slotCount)
{
    // Makes every number from 1 to m_slots a valid index after subtracting one. Nothing in this
    // class resizes the vector later, so the pointers from slotAt stay usable throughout a
    // handler.
    m_state.otpSlots.resize(m_slots);
}

// Slots, retry count and planned answers survive removal; only the authentications are lost.
void OtpApplet::removed()
{
    m_pinVerified = false;
    m_adminAuthenticated = false;
}

OtpSlot* OtpApplet::slotAt(uint8_t number)
{
    if (number < 1 || number > m_slots)
        return nullptr;
    return &m_state.otpSlots[number - 1];
}

// Tells a number outside 1 to m_slots (6A 80) from a slot without a credential (6A 83). *error is
// written only when null is returned.
OtpSlot* OtpApplet::usedSlotAt(uint8_t number, Bytes* error)
{
    OtpSlot* slot = slotAt(number);
    if (!slot)
        *error = kWrongData;
    else if (!slot->used)
        *error = kEmptySlot;
    return slot && slot->used ? slot : nullptr;
}

Bytes OtpApplet::authenticateAdmin(const Bytes& payload)
{
    if (payload.size() != 4 + 16 || payload[3] != 0x10)
        return kWrongLength;
    const Bytes key(payload.begin() + 4, payload.end());
    // A wrong key of the right length also cancels an earlier successful authentication; a
    // malformed payload returns before this and leaves it alone.
    m_adminAuthenticated = crypto::equalSecrets(key, m_adminKey);
    return m_adminAuthenticated ? kSuccess : kSecurityNotSatisfied;
}

std::string OtpApplet::setAnswer(const std::string& spec)
{
    // The same mutex guards the lookup in handleFrame, so answers can be planned while frames are
    // being served.
    std::lock_guard lock(m_answersMutex);
    if (spec == "clear") {
        m_answers.clear();
        return {};
    }
    static const std::map<std::string, uint8_t> operations{
        {"write", 0x01}, {"rename", 0x02}, {"read", 0x03}, {"calculate", 0x04}, {"delete", 0x07}};
    static const std::map<std::string, uint8_t> pinOperations{{"verify-pin", 0x05}, {"set-pin", 0x06}};
    // For "read:3:9000" the first colon ends the operation and the second ends the slot, giving
    // key (03, 3) and answer 90 00. A PIN operation may come without any colon: substr then takes
    // the whole text.
    const size_t colon = spec.find(':');
    const auto pinOperation = pinOperations.find(spec.substr(0, colon));
    const auto operation = operations.find(spec.substr(0, colon));
    if (pinOperation == pinOperations.end() && (colon == std::string::npos || operation == operations.end()))
        return "error: otp-answer read|write|rename|calculate|delete:SLOT[:HEX] | verify-pin|set-pin[:HEX] | clear";
    // The PIN frames carry no slot: their stand-in answers every such frame (slot 0).
    const bool pin = pinOperation != pinOperations.end();
    // A PIN operation has no slot field, so its first colon already introduces the hex.
    const size_t second = pin ? colon : spec.find(':', colon + 1);
    const int slot = pin ? 0 : std::atoi(spec.substr(colon + 1, second - colon - 1).c_str());
    Bytes answer{0x6F, 0x00};
    if (second != std::string::npos) {
        answer.clear();
        const std::string hex = spec.substr(second + 1);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            answer.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // The limit is the slot byte's range, not m_slots, so answers can also be planned for slots
    // the key lacks and for the special number FF.
    if (!pin && (slot < 1 || slot > 255))
        return "error: slot 1 to 255";
    m_answers[{pin ? pinOperation->second : operation->second, static_cast<uint8_t>(slot)}] = answer;
    return {};
}

Bytes OtpApplet::handleFrame(const Bytes& frame)
{
    // The size test comes first because the unsigned subtraction would wrap on a shorter frame.
    // With Lc 06 the frame must be exactly 10 bytes long.
    if (frame.size() < 4 || frame[2] != 0x00 || frame.size() - 4 != frame[3])
        return kWrongLength;
    const Bytes data(frame.begin() + 4, frame.end());
    // Without data there is no slot byte to look up, so such a frame goes straight to its handler.
    if (!data.empty()) {
        std::lock_guard lock(m_answersMutex);
        const bool pinFrame = frame[1] == 0x05 || frame[1] == 0x06;
        const auto planned = m_answers.find({frame[1], pinFrame ? uint8_t{0} : data[0]});
        // A planned answer bypasses the handler completely: a planned 90 00 for a PIN check
        // neither opens the slots nor restores the retries.
        if (planned != m_answers.end())
            return planned->second;
    }
    switch (frame[1]) {
    case 0x00:
        return initPin(data);
    case 0x01:
        return writeSlot(data);
    case 0x02:
        return renameSlot(data);
    case 0x03:
        return readSlot(data);
    case 0x04:
        return calculate(data);
    case 0x05:
        return verifyPin(data);
    case 0x06:
        return setPin(data);
    case 0x07:
        return deleteSlot(data);
    default:
        return kUnknownInstruction;
    }
}

Bytes OtpApplet::initPin(const Bytes& data)
{
    if (!m_adminAuthenticated)
        return kSecurityNotSatisfied;
    if (data.size() < 2 + kMinPin || data.size() > 2 + kMaxPin)
        return kWrongLength;
    // The two leading bytes: the retry limit and the retries left, which start equal.
    if (data[0] == 0 || data[0] > 15 || data[1] > data[0])
        return kWrongData;
    crypto::wipe(m_state.otpPin);
    m_state.otpPin.assign(data.begin() + 2, data.end());
    m_state.otpMaxRetries = data[0];
    m_state.otpRetries = data[1];
    // A verification made with the old PIN doesn't carry over to the new one.
    m_pinVerified = false;
    m_persist();
    return kSuccess;
}

Bytes OtpApplet::verifyPin(const Bytes& data)
{
    // A PIN of impossible length is refused before it can cost a retry.
    if (data.size() < kMinPin || data.size() > kMaxPin)
        return kWrongLength;
    // Tested before the comparison, so once blocked even the right PIN is refused.
    if (m_state.otpRetries == 0)
        return kBlocked;
    if (crypto::equalSecrets(data, m_state.otpPin)) {
        m_state.otpRetries = m_state.otpMaxRetries;
        m_pinVerified = true;
        m_persist();
        return kSuccess;
    }
    // A wrong PIN also closes access opened by an earlier right one. With 8 retries left, this
    // leaves 7 and answers 63 C7; the last failure answers 69 83 instead of 63 C0.
    --m_state.otpRetries;
    m_pinVerified = false;
    m_persist();
    if (m_state.otpRetries == 0)
        return kBlocked;
    return {0x63, static_cast<uint8_t>(0xC0 | m_state.otpRetries)};
}

// The session stays verified after the change, and the retry count returns to its limit.
Bytes OtpApplet::setPin(const Bytes& data)
{
    if (!m_pinVerified)
        return kSecurityNotSatisfied;
    if (data.size() < kMinPin || data.size() > kMaxPin)
        return kWrongLength;
    crypto::wipe(m_state.otpPin);
    m_state.otpPin = data;
    m_state.otpRetries = m_state.otpMaxRetries;
    m_persist();
    return kSuccess;
}

Bytes OtpApplet::writeSlot(const Bytes& data)
{
    if (!m_pinVerified)
        return kSecurityNotSatisfied;
    // Six parameter bytes plus at least one byte of secret; this also keeps the subtraction for
    // secretLength from wrapping.
    if (data.size() < 7)
        return kWrongLength;
    OtpSlot* slot = slotAt(data[0]);
    const uint8_t type = data[1];
    const uint8_t digits = data[3];
    const uint8_t period = data[4];
    const uint8_t algorithm = data[5];
    const size_t secretLength = data.size() - 6;
    // Type 1 is time-based and needs a real period; FF is refused there because it marks
    // counter-based slots in the stored period byte.
    if (!slot || type > 1 || digits < 6 || digits > 10 || algorithm > 2 || secretLength > kMaxSecret
        || (type == 1 && (period == 0 || period == 0xFF)))
        return kWrongData;
    // A used slot is overwritten without complaint. Its name and counter are reset too, so a name
    // has to be set again afterwards.
    crypto::wipe(slot->secret);
    slot->used = true;
    slot->type = type;
    slot->flags = data[2];
    slot->digits = digits;
    slot->periodCode = type == 1 ? period : 0xFF;
    slot->algorithm = algorithm;
    slot->secret.assign(data.begin() + 6, data.end());
    slot->name.clear();
    slot->counter = 0;
    m_persist();
    return kSuccess;
}

Bytes OtpApplet::renameSlot(const Bytes& data)
{
    if (!m_pinVerified)
        return kSecurityNotSatisfied;
    if (data.empty())
        return kWrongLength;
    Bytes error;
    OtpSlot* slot = usedSlotAt(data[0], &error);
    if (!slot)
        return error;
    // A frame holding just the slot number clears the name.
    slot->name.assign(data.begin() + 1, data.end());
    m_persist();
    return kSuccess;
}

Bytes OtpApplet::readSlot(const Bytes& data) const
{
    if (data.size() != 1)
        return kWrongLength;
    // Answered ahead of the PIN check, so the platform can learn the number of slots before any
    // PIN is verified.
    if (data[0] == 0xFF)
        return m_slotCount ? Bytes{0x90, static_cast<uint8_t>(m_slots)} : kWrongData;
    if (!m_pinVerified)
        return kSecurityNotSatisfied;
    if (data[0] < 1 || data[0] > m_slots)
        return kWrongData;
    const OtpSlot& slot = m_state.otpSlots[data[0] - 1];
    if (!slot.used)
        return kEmptySlot;
    Bytes answer{data[0]};
    // Most significant byte first: counter 258 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        answer.push_back(static_cast<uint8_t>(slot.counter >> shift));
    answer.push_back(slot.periodCode);
    answer.push_back(slot.flags);
    answer.insert(answer.end(), {0x01, slot.type, 0x02, slot.digits, 0x03, slot.algorithm});
    answer.insert(answer.end(), slot.name.begin(), slot.name.end());
    return withSuccess(std::move(answer));
}

Bytes OtpApplet::calculate(const Bytes& data)
{
    if (!m_pinVerified)
        return kSecurityNotSatisfied;
    if (data.empty())
        return kWrongLength;
    Bytes error;
    OtpSlot* slot = usedSlotAt(data[0], &error);
    if (!slot)
        return error;
    std::string code;
    if (slot->type == 1) {
        // Slot number plus a four-byte big-endian time. Counter-based slots ignore whatever
        // follows the slot number.
        if (data.size() != 5)
            return kWrongLength;
        // Widening before the shift keeps times with the top bit set from overflowing a signed
        // int. A period byte of 3 means 30 seconds.
        const uint64_t time
            = (uint64_t(data[1]) << 24) | (uint64_t(data[2]) << 16) | (uint64_t(data[3]) << 8) | data[4];
        // The platform's clock decides: the key has none of its own.
        code = totp(slot->algorithm, slot->secret, time, slot->periodCode * 10u, slot->digits);
    } else {
        code = hotp(slot->algorithm, slot->secret, slot->counter, slot->digits);
        // The code uses the old counter, and the advanced one is persisted before the answer
        // leaves, so the next request gets the next code.
        ++slot->counter;
        m_persist();
    }
    return withSuccess(packBcd(code));
}

Bytes OtpApplet::deleteSlot(const Bytes& data)
{
    if (!m_pinVerified)
        return kSecurityNotSatisfied;
    if (data.size() != 1)
        return kWrongLength;
    // FF empties every slot and succeeds even if none was in use, whereas deleting a single empty
    // slot answers 6A 83.
    if (data[0] == 0xFF) {
        for (OtpSlot& slot : m_state.otpSlots) {
            crypto::wipe(slot.secret);
            slot = OtpSlot{};
        }
        m_persist();
        return kSuccess;
    }
    Bytes error;
    OtpSlot* slot = usedSlotAt(data[0], &error);
    if (!slot)
        return error;
    // The secret is wiped before the assignment, which by itself need not clear the old bytes.
    crypto::wipe(slot->secret);
    *slot = OtpSlot{};
    m_persist();
    return kSuccess;
}

} // namespace lumora
