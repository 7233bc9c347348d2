// lumora-sim: a simulated Lumora security key for tests and the demo. It speaks CTAPHID over
// loopback UDP (--front usb) or sits as a card on a vpcd virtual reader (--front card).
// Prints one line "lumora-sim ready ..." with the ports in use once it serves.
#include "CardFrontEnd.h"
#include "ControlChannel.h"
#include "Options.h"
#include "Profile.h"
#include "SimulatedKey.h"
#include "UdpFrontEnd.h"
#include "VpcdLink.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

namespace {

// The one flag both the handler and the serving loops use; volatile sig_atomic_t is a type a
// signal handler may write.
volatile std::sig_atomic_t g_stop = 0;

// Only asks for a stop. The loops return to main by themselves, so the destructors still run.
void onSignal(int)
{
    g_stop = 1;
    VpcdLink::requestStop();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace lumora;
    const auto options = parseOptions(argc, argv);
    if (!options)
        return 2;
    if (options->informational)
        return 0;
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A write to a peer that has gone then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The kernel sends SIGTERM when the parent dies, which takes the same orderly way out through
    // onSignal; the handler is therefore installed first.
    if (options->exitWithParent)
        prctl(PR_SET_PDEATHSIG, SIGTERM);

    // A copy, so the overrides below leave the shared table alone. The name has to be a known one
    // here, because findProfile returns null otherwise.
    Profile profile = *findProfile(options->profile);
    if (options->aaguid)
        profile.aaguid = *options->aaguid;
    if (options->pinProtocols)
        profile.pinProtocols = *options->pinProtocols;
    if (options->samplesPerEnrollment)
        profile.samplesPerEnrollment = *options->samplesPerEnrollment;
    if (options->minPinLength)
        profile.minPinLength = *options->minPinLength;
    // The vendor channel keeps a reference to the profile, so the profile must outlive the key and
    // the overrides have to be applied before this line.
    SimulatedKey key(profile, *options);
    ControlChannel control;
    // A negative port means no control channel; the object is still handed to the front end.
    if (options->controlPort >= 0 && !control.open(options->controlPort)) {
        std::fprintf(stderr, "lumora-sim: cannot bind the control port %d\n", options->controlPort);
        return 1;
    }
    if (options->frontEnd == FrontEnd::Usb) {
        UdpFrontEnd usb(key, *options);
        if (!usb.open()) {
            std::fprintf(stderr, "lumora-sim: cannot open the report channel\n");
            return 1;
        }
        std::printf("lumora-sim ready usb profile=%s report-port=%d answer-port=%d control-port=%d\n",
            profile.name.c_str(), usb.reportPort(), options->answerPort, control.port());
        // stdout is usually fully buffered on a pipe, so without the flush a waiting parent would
        // not see the ready line. It is printed only after open() succeeded, when the ports are in
        // use.
        std::fflush(stdout);
        usb.run(g_stop, control);
        return 0;
    }
    CardFrontEnd card(key, *options);
    if (!card.insert()) {
        std::fprintf(stderr, "lumora-sim: cannot reach the virtual reader on port %d\n", options->vpcdPort);
        return 1;
    }
    std::printf("lumora-sim ready card profile=%s vpcd-port=%d control-port=%d\n", profile.name.c_str(),
        options->vpcdPort, control.port());
    std::fflush(stdout);
    card.run(g_stop, control);
    return 0;
}
