#pragma once

#include "Cbor.h"
#include "Crypto.h"
#include "KeyState.h"
#include "Profile.h"
#include "UserPresence.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

// The CTAP2 authenticator of the simulated key: the same for both front ends. One request at a
// time; the front end serialises them and may cancel the running one.
namespace lumora {

// What the next fingerprint captures report; the script runs out into good samples.
enum class SampleOutcome { Good, TooHigh, TooFast, NoActivity, Timeout, Exists };

// Answers that some keys in the field give where others differ; each is off by default.
struct Quirks {
    bool emptyEnumeration = false; // no credentials: enumerateRPs answers an empty map, not NO_CREDENTIALS
    bool noRpName = false; // relying parties are reported without their name
    bool negativeRetries = false; // without a PIN the retry counter is answered as -1
    bool zeroRetries = false; // without a PIN (after a reset) the retry counter is answered as 0
    bool actionTimeout = false; // a touch that never comes is answered ACTION_TIMEOUT (0x3A), not 0x2F
};

// Sets the quirk of the given name ("empty-enumeration", "no-rp-name", "negative-retries",
// "zero-retries", "action-timeout"); false for an unknown name.
bool setQuirk(Quirks& quirks, const std::string& name);

struct AuthenticatorSettings {
    std::string stateFile; // empty: nothing is saved
    int userActionTimeoutMs = 30000;
    int resetWindowMs = 10000; // reset is allowed this long after power-up
    std::deque<SampleOutcome> sampleScript;
    Quirks quirks;
};

class Authenticator {
public:
    Authenticator(const Profile& profile, KeyState& state, UserPresence& presence, AuthenticatorSettings settings);

    // Power-up: a new key-agreement key and token, the reset window opens, and the block that
    // three wrong PINs in a row set is lifted.
    void powerUp();

    // One CTAP2 request (command byte and CBOR parameters) -> status byte and CBOR answer.
    Bytes handle(const Bytes& request, const std::atomic<bool>& cancel);

    // Thread-safe: a test may script the samples while a request runs.
    void setSampleScript(std::deque<SampleOutcome> script);
    const Profile& profile() const { return m_profile; }
    KeyState& state() { return m_state; }
    void persist();

private:
    struct Reply {
        uint8_t status = 0;
        std::optional<cbor::Value> body;
    };
    static Reply fail(uint8_t status) { return Reply{status, std::nullopt}; }
    static Reply ok(cbor::Value body) { return Reply{0, std::move(body)}; }

    Reply dispatch(uint8_t command, const Bytes& request, const cbor::Value* params, const std::atomic<bool>& cancel);
    Reply getInfo();
    Reply clientPin(const cbor::Value& params, const std::atomic<bool>& cancel);
    Reply makeCredential(const cbor::Value& params, const std::atomic<bool>& cancel);
    Reply getAssertion(const cbor::Value& params, const std::atomic<bool>& cancel);
    Reply getNextAssertion();
    Reply assertionFor(const Bytes& credentialId, std::optional<size_t> count);
    Reply reset(const std::atomic<bool>& cancel);
    Reply selection(const std::atomic<bool>& cancel);
    Reply credentialManagement(const Bytes& request, const cbor::Value& params, bool preview);
    Reply bioEnrollment(const Bytes& request, const cbor::Value& params, const std::atomic<bool>& cancel);

    // The clientPIN subcommands.
    Reply setPin(const cbor::Value& params, int protocol);
    Reply changePin(const cbor::Value& params, int protocol);
    Reply getToken(const cbor::Value& params, int protocol, uint8_t subCommand);
    Reply getTokenUsingUv(const cbor::Value& params, int protocol, const std::atomic<bool>& cancel);
    // Checks pinHashEnc against the stored PIN, counting a wrong one; kOk when it matches.
    uint8_t checkPinHash(const struct SharedSecret& secret, const cbor::Value* pinHashEnc);
    // Decrypts and checks a new PIN against the PIN policy and stores it; kOk when accepted.
    uint8_t acceptNewPin(const struct SharedSecret& secret, const cbor::Value* newPinEnc, bool changing);
    void issueToken(uint8_t permissions, std::optional<std::string> rpId);
    // Checks a request's pinUvAuthParam over message with the current token; kOk when valid.
    uint8_t checkToken(const cbor::Value* protocol, const cbor::Value* param, const Bytes& message, uint8_t permission);
    bool supportsProtocol(int protocol) const;
    // What an authenticated request's MAC covers: the prefix bytes, then the subcommand
    // parameters exactly as the platform encoded them.
    static Bytes macMessage(std::initializer_list<uint8_t> prefix, const Bytes& request, const cbor::Value* subParams);

    uint8_t awaitUser(const std::atomic<bool>& cancel);
    Reply captureSample(const std::atomic<bool>& cancel, bool first);

    cbor::Value options() const;
    unsigned residentCount() const;

    const Profile& m_profile;
    KeyState& m_state;
    UserPresence& m_presence;
    AuthenticatorSettings m_settings;
    std::mutex m_scriptMutex;

    crypto::EcKey m_keyAgreement;
    std::chrono::steady_clock::time_point m_powerUpTime;
    unsigned m_consecutivePinFailures = 0;

    Bytes m_token;
    uint8_t m_tokenPermissions = 0;
    std::optional<std::string> m_tokenRpId;
    bool m_tokenValid = false;

    // Credential-management enumeration in progress.
    enum class Enumeration { None, Rps, Credentials };
    Enumeration m_enumeration = Enumeration::None;
    std::vector<Bytes> m_pendingRps; // rpIdHashes still to report
    std::vector<Bytes> m_pendingCredentials; // credential ids still to report

    // Assertions still to be fetched with getNextAssertion.
    std::vector<Bytes> m_pendingAssertions;
    Bytes m_assertionClientDataHash;
    uint8_t m_assertionFlags = 0;
    bool m_assertionNamesUsers = false; // a verified user chooses among several accounts

    // Fingerprint enrolment in progress.
    std::optional<Bytes> m_enrollingTemplate;
    unsigned m_remainingSamples = 0;
};

} // namespace lumora
