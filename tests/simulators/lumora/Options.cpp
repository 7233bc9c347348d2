/*
 * Reads the simulator's command line into an Options value, testing values as they are met.
 * Options that stand alone are handled first in the loop; the rest take the following argument,
 * which small parsers turn into ports, bytes, touch modes or sample lists. The first bad option
 * ends the parse with a message and no result. Help and the profile list return a result marked
 * informational, so that the caller can tell them from both an error and a normal start.
 */
#include "Options.h"

#include "Profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace lumora {

namespace {

// Goes to stdout for --help and to stderr after an error. It is plain text with no link to the
// parser, so a new option or a changed default has to be written here as well.
const char* kUsage = "usage: lumora-sim [options]\n"
                     "  --profile NAME         key model (--list-profiles shows them); default lumora\n"
                     "  --front usb|card       CTAPHID over loopback UDP, or a card on a vpcd virtual reader\n"
                     "  --report-port N        usb: receive reports on 127.0.0.1:N (0: any free port); default 8111\n"
                     "  --answer-port N        usb: send reports to 127.0.0.1:N; default 7112\n"
                     "  --event-port N         usb: send \"plug PORT\" / \"unplug PORT\" datagrams to 127.0.0.1:N\n"
                     "  --hid-fd N             usb: reports travel over the inherited packet socket N (one report\n"
                     "                         per message, both ways) instead of UDP; unplug closes it\n"
                     "  --control-port N       accept test control datagrams on 127.0.0.1:N (0: any free port)\n"
                     "  --vpcd-port N          card: the virtual reader's port; default 28963\n"
                     "  --atr HEX              card: answer to reset; default built from the chip's ATS text\n"
                     "  --touch MODE           auto[:MS] | never | deny[:MS]; default auto:100\n"
                     "  --user-timeout MS      how long the key waits for a touch; default 30000\n"
                     "  --reset-window MS      how long after power-up reset is allowed; default 10000\n"
                     "  --samples LIST         fingerprint samples: good,too-high,too-fast,no-activity,timeout,exists\n"
                     "  --enroll-samples N     samples one fingerprint enrolment needs (default: the profile's)\n"
                     "  --min-pin-length N     the shortest PIN the key takes (default: the profile's)\n"
                     "  --pin PIN              a FIDO PIN set from the start (when the state has none)\n"
                     "  --force-pin-change     the preset PIN must be changed before use\n"
                     "  --otp-pin PIN          the OTP PIN of a fresh key; default 47158293\n"
                     "  --otp-admin-key HEX    the OTP administrator key (16 bytes)\n"
                     "  --otp-slots N          the OTP application's number of slots (0 to 255); default 20\n"
                     "  --otp-no-slot-count    reading slot FF answers 6A 80 instead of 90 nn\n"
                     "  --vendor-log FILE      append each vendor payload's header (OTP: instruction and slot;\n"
                     "                         never a PIN, key or secret) to FILE, one line each\n"
                     "  --chip-unlock-code HEX the NFC chip's unlock code (16 bytes)\n"
                     "  --ats-prefix HEX       the 16-byte value that starts an ATS write\n"
                     "  --ats14 TEXT           the text in the chip's ATS area 14 at start (up to 13 characters)\n"
                     "  --ats34 TEXT           the text in ATS area 34 at start\n"
                     "  --serial TEXT          serial number\n"
                     "  --exit-with-parent     end when the process that started the simulator ends\n"
                     "  --aaguid UUID          report this AAGUID (lower-case, with dashes) instead\n"
                     "  --pin-protocols LIST   PIN/UV auth protocols offered, e.g. 2,1 or none\n"
                     "  --apdu-log FILE        card: append each command's CLA INS P1 P2 and every power\n"
                     "                         change to FILE, one line each\n"
                     "  --state FILE           load the key's state from FILE and save every change there\n"
                     "  --fault KIND[:ARG][@N] inject a fault into the Nth answer (repeatable): drop-packet,\n"
                     "                         reorder, short-report, error-answer[:CODE], unknown-keepalive,\n"
                     "                         repeat-init, slow-answer:MS, endless-61xx; init-error[:CODE]\n"
                     "                         refuses the Nth INIT with ERROR CODE (default 06, busy);\n"
                     "                         select-error[:SW]@N answers the Nth card SELECT with SW\n"
                     "                         (default 0x6A82)\n"
                     "  --second-host          another program keeps talking to the key on its own channel\n"
                     "  --quirk NAME           answer as some keys do (repeatable): empty-enumeration,\n"
                     "                         no-rp-name, negative-retries, zero-retries, action-timeout\n"
                     "  --no-vendor-commands   refuse every vendor payload (6D 00), as other makers' keys\n";

// Accepts a whole decimal number from 0 to 65535 and leaves port unchanged on failure. Port 0 is
// let through because it can stand for any free port.
bool parsePort(const char* text, int& port)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // An empty string converts to 0 and "80x" to 80, so the text is tested for being empty and for
    // leftover characters. A number too large for long is clamped by strtol and then fails the
    // range test.
    if (!*text || *end || value < 0 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

// Two digits make one byte: "10FF" gives 10 and FF. An odd number of digits is refused, and an
// empty text gives an empty list rather than a failure, so callers that need a certain length test
// it themselves.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        // The conversion stops at the first character that is not a hexadecimal digit, so in a
        // good pair it ends at the terminator; "1G" stops at the G and is refused.
        if (*end)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

// Splits MODE[:MS]: "deny:250" sets Deny and 250. With no colon the delay keeps the value the
// caller passed in, which is how the default survives a plain "auto".
bool parseTouch(const std::string& text, TouchMode& mode, int& delayMs)
{
    const auto colon = text.find(':');
    // With no colon the position is npos, and substr then takes the whole text as the name.
    const std::string name = text.substr(0, colon);
    if (colon != std::string::npos)
        delayMs = std::atoi(text.c_str() + colon + 1);
    if (name == "auto")
        mode = TouchMode::Auto;
    else if (name == "never")
        mode = TouchMode::Never;
    else if (name == "deny")
        mode = TouchMode::Deny;
    else
        return false;
    // The mode is already stored when a negative delay is refused; parseOptions throws the whole
    // Options away in that case.
    return delayMs >= 0;
}

// Keeps the outcomes in the order written. Empty items are skipped, so "good,,exists" gives two
// outcomes and an empty text an empty script, while one unknown word refuses the whole list.
std::optional<std::deque<SampleOutcome>> parseSamples(const std::string& text)
{
    std::deque<SampleOutcome> script;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (item == "good")
            script.push_back(SampleOutcome::Good);
        else if (item == "too-high")
            script.push_back(SampleOutcome::TooHigh);
        else if (item == "too-fast")
            script.push_back(SampleOutcome::TooFast);
        else if (item == "no-activity")
            script.push_back(SampleOutcome::NoActivity);
        else if (item == "timeout")
            script.push_back(SampleOutcome::Timeout);
        else if (item == "exists")
            script.push_back(SampleOutcome::Exists);
        else if (!item.empty())
            return std::nullopt;
    }
    return script;
}

// Returns nullopt after an error, which has been reported by then; otherwise the caller must look
// at informational before it starts anything.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    // Defaults of the chip maintenance and OTP administration secrets; the application's
    // settings carry the same defaults.
    options.vendor.chipUnlockCode = *parseHex("4B59564E4643554E4C4F434B30303031");
    // Used without a test for nullopt, which holds because the literals here are 32 hexadecimal
    // digits each. That gives 16 bytes, the length their options require too.
    options.vendor.atsWritePrefix = *parseHex("10788002A0000003080000100001FF00");
    options.vendor.otpAdminKey = *parseHex("00112233445566778899AABBCCDDEEFF");
    options.vendor.serialNumber = "KYV0024120017";
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Takes effect where it stands: arguments after it are not looked at, but a bad one before
        // it has already ended the parse.
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            options.informational = true;
            return options;
        }
        if (name == "--list-profiles") {
            for (const Profile& p : allProfiles())
                std::printf("%s %s %s\n", p.name.c_str(), p.aaguid.c_str(), p.thd89Version.c_str());
            options.informational = true;
            return options;
        }
        // Options without a value end in continue, ahead of the test for a following argument.
        // They can therefore come last on the line and do not swallow their neighbour; a new one
        // belongs in this group.
        if (name == "--exit-with-parent") {
            options.exitWithParent = true;
            continue;
        }
        if (name == "--second-host") {
            options.secondHost = true;
            continue;
        }
        if (name == "--force-pin-change") {
            options.forcePinChange = true;
            continue;
        }
        if (name == "--otp-no-slot-count") {
            options.vendor.otpSlotCount = false;
            continue;
        }
        if (name == "--no-vendor-commands") {
            options.vendor.refuseAll = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "lumora-sim: %s needs a value\n%s", name.c_str(), kUsage);
            return std::nullopt;
        }
        // Advancing i here keeps the loop from reading the value as an option. The argument is
        // taken as it is, even when it begins with dashes.
        const std::string value = argv[++i];
        // Several branches store the value first and test it afterwards. This works because a
        // false result drops the whole Options object below.
        bool good = true;
        if (name == "--profile") {
            options.profile = value;
            // The name is looked up just to check it. Overrides such as the minimum PIN length
            // stay in their own fields, so they may come before or after --profile.
            good = findProfile(value) != nullptr;
        } else if (name == "--front") {
            // A wrong word selects Usb on the next line, but the parse fails before that can be
            // used.
            good = value == "usb" || value == "card";
            options.frontEnd = value == "card" ? FrontEnd::Card : FrontEnd::Usb;
        } else if (name == "--report-port") {
            good = parsePort(value.c_str(), options.reportPort);
        } else if (name == "--answer-port") {
            good = parsePort(value.c_str(), options.answerPort);
        } else if (name == "--event-port") {
            good = parsePort(value.c_str(), options.eventPort);
        } else if (name == "--hid-fd") {
            // A descriptor is parsed like a port, so its upper limit is 65535 too. Numbers 0 to 2
            // are refused because they are the standard streams.
            good = parsePort(value.c_str(), options.hidFd) && options.hidFd > 2;
        } else if (name == "--control-port") {
            good = parsePort(value.c_str(), options.controlPort);
        } else if (name == "--vpcd-port") {
            good = parsePort(value.c_str(), options.vpcdPort);
        } else if (name == "--atr") {
            auto atr = parseHex(value);
            // An answer to reset has at least its first two bytes, TS and T0, and at most 33 in
            // all.
            good = atr && atr->size() >= 2 && atr->size() <= 33;
            if (good)
                options.atr = *atr;
        } else if (name == "--touch") {
            good = parseTouch(value, options.touchMode, options.touchDelayMs);
        } else if (name == "--user-timeout") {
            options.authenticator.userActionTimeoutMs = std::atoi(value.c_str());
            // atoi gives 0 for text that does not start with a number, so the test for a positive
            // value refuses that as well as 0 and negative times.
            good = options.authenticator.userActionTimeoutMs > 0;
        } else if (name == "--reset-window") {
            options.authenticator.resetWindowMs = std::atoi(value.c_str());
            good = options.authenticator.resetWindowMs > 0;
        } else if (name == "--samples") {
            auto script = parseSamples(value);
            // The list is copied only after a successful parse, since there is no value to read
            // otherwise.
            good = script.has_value();
            if (good)
                options.authenticator.sampleScript = *script;
        } else if (name == "--enroll-samples") {
            options.samplesPerEnrollment = static_cast<unsigned>(std::atoi(value.c_str()));
            good = *options.samplesPerEnrollment > 0;
        } else if (name == "--min-pin-length") {
            options.minPinLength = static_cast<unsigned>(std::atoi(value.c_str()));
            // A negative number turns into a very large unsigned one and fails the upper limit.
            // CTAP allows a PIN of at most 63 bytes, so a higher minimum could never be met.
            good = *options.minPinLength >= 1 && *options.minPinLength <= 63;
        } else if (name == "--pin") {
            options.presetPin = value;
        } else if (name == "--otp-pin") {
            options.otpPin = value;
            // The length is counted in bytes, and both 2 and 16 are accepted.
            good = value.size() >= 2 && value.size() <= 16;
        } else if (name == "--otp-admin-key" || name == "--chip-unlock-code" || name == "--ats-prefix") {
            auto bytes = parseHex(value);
            // These three options share one rule, exactly 16 bytes, so they share a branch and
            // differ just in where the result goes.
            good = bytes && bytes->size() == 16;
            // The nested condition yields the chosen member itself, not a copy, so the assignment
            // writes to it directly. The last member is the one for --ats-prefix.
            if (good) {
                (name == "--otp-admin-key"             ? options.vendor.otpAdminKey
                        : name == "--chip-unlock-code" ? options.vendor.chipUnlockCode
                                                       : options.vendor.atsWritePrefix)
                    = *bytes;
            }
        } else if (name == "--ats14" || name == "--ats34") {
            (name == "--ats14" ? options.atsArea14 : options.atsArea34) = value;
            // size() counts bytes, so a letter outside ASCII uses up more than one of the 13.
            good = !value.empty() && value.size() <= 13;
        } else if (name == "--serial") {
            options.vendor.serialNumber = value;
        } else if (name == "--aaguid") {
            options.aaguid = value;
            // The 36 characters are 32 hexadecimal digits and four dashes; capital letters are
            // refused.
            good = value.size() == 36 && value.find_first_not_of("0123456789abcdef-") == std::string::npos;
        } else if (name == "--pin-protocols") {
            // Creating the list marks the option as given. For "none" it stays empty, which
            // differs from the unset state in which the option was not used.
            options.pinProtocols = std::vector<int>{};
            // For "2,1" the first round reads "2" and moves start to 2; the second finds no comma,
            // reads "1" up to the end and moves start to 4, past the size of 3. Because start may
            // equal the size, a trailing comma gives one more, empty item, which is refused, as is
            // an empty value. The order written is kept.
            for (size_t start = 0; good && value != "none" && start <= value.size();) {
                const size_t comma = std::min(value.find(',', start), value.size());
                const std::string item = value.substr(start, comma - start);
                good = item == "1" || item == "2";
                if (good)
                    options.pinProtocols->push_back(item[0] - '0');
                start = comma + 1;
            }
        } else if (name == "--otp-slots") {
            options.vendor.otpSlots = std::atoi(value.c_str());
            // The digits test refuses a sign, a space or an empty value; 0 and 255 are both
            // accepted.
            good = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos
                && options.vendor.otpSlots <= 255;
        } else if (name == "--vendor-log") {
            options.vendor.vendorLog = value;
        } else if (name == "--apdu-log") {
            options.apduLog = value;
        } else if (name == "--state") {
            options.authenticator.stateFile = value;
        } else if (name == "--quirk") {
            // Quirks add up over repeated options, and the call's result says whether the name was
            // accepted.
            good = setQuirk(options.authenticator.quirks, value);
        } else if (name == "--fault") {
            // Each use adds one more fault, in the order given. The position is still relative
            // here; FaultPlan::add makes it absolute when the fault is planned.
            auto fault = parseFault(value);
            good = fault.has_value();
            if (good)
                options.faults.push_back(*fault);
        } else {
            // An unknown name ends up here after its following argument was taken as a value, so
            // the message shows both.
            good = false;
        }
        // The one exit for bad values: a branch just clears good and needs no message of its own.
        if (!good) {
            std::fprintf(stderr, "lumora-sim: bad option %s %s\n%s", name.c_str(), value.c_str(), kUsage);
            return std::nullopt;
        }
    }
    return options;
}

} // namespace lumora
