/*
 * Builds one simulated key and carries out the test commands that act on it. Construction first
 * merges the saved state with the start options, then gives the authenticator and the vendor
 * channel references to that one KeyState, so a change made through either is seen by both.
 * Control commands are split into a verb and an argument and passed to the touch button, the fault
 * plan, the OTP application or the authenticator.
 */
#include "SimulatedKey.h"

#include "Crypto.h"

#include <utility>

namespace lumora {

namespace {

// Runs inside the initialiser of m_authenticator, so the state is complete before the
// authenticator and the vendor channel are constructed on it. For the PINs the loaded state wins
// over the options; for the ATS areas a non-empty option wins over the loaded state.
AuthenticatorSettings loadedSettings(const Options& options, KeyState& state)
{
    const std::string& file = options.authenticator.stateFile;
    if (!file.empty())
        loadState(file, state);
    if (state.otpPin.empty())
        state.otpPin.assign(options.otpPin.begin(), options.otpPin.end());
    // A preset PIN counts only while the state holds no PIN, so a PIN that came with the state
    // file survives a restart with the same options. Just the first 16 bytes of the SHA-256 digest
    // are kept, and forcePinChange is touched only together with the preset.
    if (state.pinHash.empty() && !options.presetPin.empty()) {
        Bytes pin(options.presetPin.begin(), options.presetPin.end());
        state.pinHash = crypto::sha256(pin);
        state.pinHash.resize(16);
        crypto::wipe(pin);
        state.forcePinChange = options.forcePinChange;
    }
    // An area is a length byte followed by the text: "AB" becomes 02 41 42.
    auto area = [](const std::string& text) {
        Bytes bytes{static_cast<uint8_t>(text.size())};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    if (!options.atsArea14.empty())
        state.atsArea14 = area(options.atsArea14);
    if (!options.atsArea34.empty())
        state.atsArea34 = area(options.atsArea34);
    return options.authenticator;
}

} // namespace

SimulatedKey::SimulatedKey(const Profile& profile, const Options& options)
    : m_authenticator(profile, m_state, m_presence, loadedSettings(options, m_state))
    , m_vendor(profile, m_state, options.vendor, [this] { m_authenticator.persist(); })
{
    m_presence.configure(options.touchMode, options.touchDelayMs);
    for (const Fault& fault : options.faults)
        m_faults.add(fault);
    m_faults.setSecondHost(options.secondHost);
    // Comes last because the vendor channel's constructor may just have filled empty ATS areas
    // with defaults.
    m_authenticator.persist();
}

std::string SimulatedKey::control(const std::string& command)
{
    // Splits at the first space only: "touch deny:50" gives "touch" and "deny:50". Without a
    // space, find returns npos, which as a length takes the whole command, and the argument stays
    // empty.
    const auto space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : command.substr(space + 1);
    if (verb == "press") {
        m_presence.press();
        return "ok";
    }
    if (verb == "waiting")
        return m_presence.waiting() ? "ok" : "error: no request waits for a touch";
    if (verb == "waited") {
        static const std::pair<const char*, Presence> kAnswers[] = {{"confirmed", Presence::Confirmed},
            {"denied", Presence::Denied}, {"timed-out", Presence::TimedOut}, {"cancelled", Presence::Cancelled}};
        for (const auto& [name, answer] : kAnswers) {
            if (argument == name)
                return m_presence.lastAnswer() == answer ? "ok" : "error: the last wait ended otherwise";
        }
        // Reached when the argument names none of the four answers; a known name that does not
        // match has already returned its own error.
        return "error: waited confirmed | denied | timed-out | cancelled";
    }
    if (verb == "touch") {
        TouchMode mode = TouchMode::Auto;
        int delay = 100;
        // The button is configured only after a successful parse, so a bad argument leaves the
        // current mode in force.
        if (!parseTouch(argument, mode, delay))
            return "error: touch auto[:MS] | never | deny[:MS]";
        m_presence.configure(mode, delay);
        return "ok";
    }
    if (verb == "fault") {
        auto fault = parseFault(argument);
        if (!fault)
            return "error: fault KIND[:ARG][@N]";
        m_faults.add(*fault);
        return "ok";
    }
    if (verb == "second-host") {
        if (argument != "on" && argument != "off")
            return "error: second-host on | off";
        m_faults.setSecondHost(argument == "on");
        return "ok";
    }
    if (verb == "otp-answer") {
        const std::string error = m_vendor.otp().setAnswer(argument);
        return error.empty() ? "ok" : error;
    }
    if (verb == "samples") {
        auto script = parseSamples(argument);
        if (!script)
            return "error: samples good,too-high,too-fast,no-activity,timeout,exists";
        m_authenticator.setSampleScript(std::move(*script));
        return "ok";
    }
    return "error: unknown command";
}

} // namespace lumora
