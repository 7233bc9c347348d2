#pragma once

#include "Authenticator.h"
#include "Faults.h"
#include "VendorChannel.h"

#include <optional>
#include <string>
#include <vector>

namespace lumora {

enum class FrontEnd { Usb, Card };

struct Options {
    std::string profile = "lumora";
    std::optional<std::string> aaguid; // replaces the profile's AAGUID (lower-case UUID text)
    std::optional<std::vector<int>> pinProtocols; // replaces the profile's PIN/UV auth protocols
    std::optional<unsigned> samplesPerEnrollment; // replaces the profile's samples per enrolment
    std::optional<unsigned> minPinLength; // replaces the profile's minimum PIN length
    FrontEnd frontEnd = FrontEnd::Usb;
    int reportPort = 8111; // USB: the key receives reports here (0: any free port, printed)
    int answerPort = 7112; // USB: the key sends its reports there
    int eventPort = -1; // USB: arrival and removal datagrams go there (-1: none)
    int hidFd = -1; // USB: reports over this inherited packet socket instead of UDP
    int controlPort = -1; // test control datagrams (-1: none; 0: any free port, printed)
    int vpcdPort = 28963; // card: the virtual reader's port
    std::vector<uint8_t> atr; // card: empty means derived from the chip's ATS area
    std::string apduLog; // card: each command's header and power change appended here (empty: none)
    TouchMode touchMode = TouchMode::Auto;
    int touchDelayMs = 100;
    std::string presetPin;
    bool forcePinChange = false;
    std::string otpPin = "47158293";
    std::string atsArea14; // the chip's ATS texts at start; empty: the profile's own
    std::string atsArea34;
    AuthenticatorSettings authenticator;
    VendorSettings vendor;
    std::vector<Fault> faults;
    bool secondHost = false; // USB: another program's channel traffic from the start
    bool exitWithParent = false; // tests: no simulator outlives the test that started it
    bool informational = false; // --help or --list-profiles: nothing to run
};

// Parses the command line; prints the problem and returns nothing on a bad option.
std::optional<Options> parseOptions(int argc, char** argv);

bool parseTouch(const std::string& text, TouchMode& mode, int& delayMs);
std::optional<std::deque<SampleOutcome>> parseSamples(const std::string& text);
std::optional<std::vector<uint8_t>> parseHex(const std::string& text);

} // namespace lumora
