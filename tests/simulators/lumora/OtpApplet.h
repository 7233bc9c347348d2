#pragma once

#include "KeyState.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The key's one-time-password application, reached through the vendor channel. Frames are
// D9 INS 00 Lc data; every answer ends with a status word.
//
// Access: the OTP PIN, once verified, opens the slot commands (read, write, rename, delete,
// calculate) and the PIN change until the key is removed or the application is reset. The
// administrator key opens the PIN initialisation until the key is removed. A wrong PIN counts
// down the retries (63 Cx); at 0 the PIN is blocked (69 83) until an OTP reset.
//
// The answer to reading a used slot (15 bytes and more):
//   0 slot, 1-4 HOTP counter (big-endian, low 32 bits), 5 period byte (tens of seconds, FF for
//   HOTP), 6 flags, 7 tag 01, 8 type, 9 tag 02, 10 digits, 11 tag 03, 12 algorithm,
//   13.. name (UTF-8), then 90 00.
// Reading slot FF answers the status word 90 nn, nn being the number of slots.
namespace lumora {

class OtpApplet {
public:
    // slotCount: reading slot FF answers 90 nn; without it 6A 80, as keys that do not know it.
    OtpApplet(KeyState& state, unsigned slots, Bytes adminKey, bool slotCount, std::function<void()> persist);

    Bytes handleFrame(const Bytes& frame);
    // Administrator authentication: 20 00 00 10 followed by the 16-byte administrator key.
    Bytes authenticateAdmin(const Bytes& payload);
    // The key left the platform: every authentication is forgotten.
    void removed();
    // A test's stand-in answer: "OP:SLOT[:HEX]" makes every frame OP (read, write, rename,
    // calculate, delete) for SLOT answer HEX (default 6F 00) until "clear"; "verify-pin[:HEX]"
    // and "set-pin[:HEX]" do so for every PIN frame of that kind. Empty on success.
    std::string setAnswer(const std::string& spec);

private:
    Bytes initPin(const Bytes& data);
    Bytes writeSlot(const Bytes& data);
    Bytes renameSlot(const Bytes& data);
    Bytes readSlot(const Bytes& data) const;
    Bytes calculate(const Bytes& data);
    Bytes verifyPin(const Bytes& data);
    Bytes setPin(const Bytes& data);
    Bytes deleteSlot(const Bytes& data);
    OtpSlot* slotAt(uint8_t number);
    // The slot when it exists and holds a credential; otherwise null and *error the answer.
    OtpSlot* usedSlotAt(uint8_t number, Bytes* error);

    KeyState& m_state;
    unsigned m_slots;
    Bytes m_adminKey;
    std::function<void()> m_persist;
    bool m_pinVerified = false;
    bool m_adminAuthenticated = false;
    bool m_slotCount = true;
    std::mutex m_answersMutex;
    std::map<std::pair<uint8_t, uint8_t>, Bytes> m_answers; // (INS, slot) -> answer
};

} // namespace lumora
