// A full key exchange over the loopback UDP back end (CTAPHID INIT, getInfo, getPINRetries, a
// pinUvAuthToken with protocol two and the credential-management metadata request it allows)
// against the simulated key, and two peers doing the same exchange with the same key in the same
// run: libfido2 (the C reference client, in this process through its I/O hooks, which reaches its
// token only through the metadata call) and python3-fido2. For each peer it prints the peer's
// time / ours, for the wall-clock time of an exchange (which includes the key's own time to
// answer) and for the client's own processor time (all threads of the client process).
//
// With a key it started itself, it also reads the key process's processor time (all its threads)
// over each side's run, and prints a third ratio for the client's side of the wall-clock time:
// an exchange's wall time less the key's processor time per exchange. Everything in an exchange
// happens one step after another, so that difference is the time spent in the client, in the
// kernel on its behalf and in waking up either side.
//
// The key: the simulated key this benchmark starts (its path built in, or LUMORA_SIM), or the
// one VARNEL_TEST_HID_UDP names ("REPORT:ANSWER", whose PIN is VARNEL_TEST_HID_PIN).
#include "Communication/CredentialManagement.h"
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Communication/PinCommand.h"
#include "Libfido2Exchange.h"
#include "PeerTimes.h"
#include "Platform/UdpHidBackend.h"
#include "support/SimulatorControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

struct Setup {
    UdpKeyPorts ports;
    std::string pin;
    pid_t simulator = -1;
};

Setup g_setup;
double g_ourCpuSeconds = -1; // per exchange, the whole process
double g_keyCpuSecondsOurs = -1; // the key's, per exchange of ours

// The processor time of a process, all its threads, alive or ended; negative when unknown.
double processCpuSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec now{};
    if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double keyCpuSeconds()
{
    return processCpuSeconds(g_setup.simulator);
}

double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool startSimulator()
{
    if (const auto external = parseUdpHidConfig(std::getenv("VARNEL_TEST_HID_UDP"))) {
        g_setup.ports = external->keys.front();
        g_setup.pin = envOr("VARNEL_TEST_HID_PIN", "246810");
        return true;
    }
#ifdef LUMORA_SIM_PATH
    const std::string simulator = envOr("LUMORA_SIM", LUMORA_SIM_PATH);
#else
    const std::string simulator = envOr("LUMORA_SIM", "");
#endif
    if (simulator.empty())
        return false;
    g_setup.ports = {keytest::freeUdpPort(), keytest::freeUdpPort()};
    g_setup.pin = "246810";
    std::vector<std::string> args{simulator, "--profile", "lumora-pin-two-one", "--report-port",
        std::to_string(g_setup.ports.reportPort), "--answer-port", std::to_string(g_setup.ports.answerPort), "--pin",
        g_setup.pin};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawn(&g_setup.simulator, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

void stopSimulator()
{
    if (g_setup.simulator > 0) {
        ::kill(g_setup.simulator, SIGTERM);
        ::waitpid(g_setup.simulator, nullptr, 0);
    }
}

// Our side of the exchange; false when any step fails.
bool exchange(Ctap2& ctap2)
{
    if (ctap2.initChannel().result != kIOReturnSuccess)
        return false;
    if (ctap2.getInfo().second != kIOReturnSuccess)
        return false;
    ctap2.pinProtocol = PinProtocol::two;
    const CborReply retries = ctap2.sendCbor(PinCommand::getPINRetries(ctap2.pinProtocol));
    if (retries.result != kIOReturnSuccess)
        return false;
    const TokenReply token
        = ctap2.getPinUvAuthToken(SecretBytes::fromText(g_setup.pin), Permission::CredentialManagement, "");
    if (token.result != kIOReturnSuccess || token.token.empty())
        return false;
    const CborReply metadata = ctap2.sendCbor(CredentialManagementCommand::getCredsMetadata(
        ctap2.credentialManagementCommand(), ctap2.pinProtocol, token.token, *token.secret));
    return metadata.result == kIOReturnSuccess;
}

void ours(benchmark::State& state)
{
    HidHelper helper;
    UdpHidBackend backend(UdpHidConfig{{g_setup.ports}, std::nullopt});
    std::stop_source stop;
    std::thread thread([&] { backend.run(helper, stop.get_token()); });
    Ctap2 ctap2;
    ctap2.hidHelper = &helper;
    // The key may still be starting: probe briefly before measuring.
    helper.setResponseTimeout(std::chrono::milliseconds(200));
    bool ready = false;
    for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
        if (!helper.device())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else
            ready = ctap2.initChannel().result == kIOReturnSuccess;
    }
    helper.setResponseTimeout(std::chrono::milliseconds(5000));
    if (!ready || !exchange(ctap2))
        state.SkipWithError("the key does not answer");
    const double cpuStart = processCpuSeconds();
    const double keyStart = keyCpuSeconds();
    for (auto _ : state) {
        if (!exchange(ctap2)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    if (state.iterations() > 0) {
        const auto iterations = static_cast<double>(state.iterations());
        g_ourCpuSeconds = (processCpuSeconds() - cpuStart) / iterations;
        const double keyEnd = keyCpuSeconds();
        g_keyCpuSecondsOurs = keyStart >= 0 && keyEnd >= 0 ? (keyEnd - keyStart) / iterations : -1;
    }
    stop.request_stop();
    thread.join();
    helper.setDevice(nullptr);
}

// python3-fido2's mean seconds per exchange; negative values when it could not run.
PeerTimes pythonFido2(int iterations)
{
    const std::string command = "/usr/bin/python3 " BENCH_SOURCE_DIR "/fido2_exchange.py "
        + std::to_string(g_setup.ports.reportPort) + " " + std::to_string(g_setup.ports.answerPort) + " " + g_setup.pin
        + " " + std::to_string(iterations);
    const double keyStart = keyCpuSeconds();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    PeerTimes times;
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "mean_seconds %lf cpu_seconds %lf", &times.wall, &times.cpu);
    if (::pclose(pipe) != 0)
        return {};
    // The script runs one exchange to warm up before the measured ones; the key serves that one
    // too. Its idle ticks while the interpreter starts are a few microseconds in all.
    const double keyEnd = keyCpuSeconds();
    if (keyStart >= 0 && keyEnd >= 0)
        times.keyCpu = (keyEnd - keyStart) / (iterations + 1);
    return times;
}

// libfido2's mean seconds per exchange, with the key's processor time over the same run (which
// also holds one warm-up exchange).
PeerTimes libfido2(int iterations)
{
    const double keyStart = keyCpuSeconds();
    PeerTimes times = libfido2Exchange(g_setup.ports, g_setup.pin, iterations);
    const double keyEnd = keyCpuSeconds();
    if (times.wall > 0 && keyStart >= 0 && keyEnd >= 0)
        times.keyCpu = (keyEnd - keyStart) / (iterations + 1);
    return times;
}

// One peer's figures beside ours; false when the peer could not run the exchange.
bool report(const char* peer, const PeerTimes& theirs, double oursWall, int iterations)
{
    if (theirs.wall <= 0 || theirs.cpu <= 0 || g_ourCpuSeconds <= 0) {
        std::printf("%s could not run the exchange\n", peer);
        return false;
    }
    std::printf("exchange wall time: ours %.3f ms, %s %.3f ms (%d iterations)\n", oursWall * 1e3, peer,
        theirs.wall * 1e3, iterations);
    std::printf("exchange client CPU: ours %.3f ms, %s %.3f ms\n", g_ourCpuSeconds * 1e3, peer, theirs.cpu * 1e3);
    std::printf("ratio exchange wall: %s/ours = %.2f\n", peer, theirs.wall / oursWall);
    std::printf("ratio exchange client CPU: %s/ours = %.2f\n", peer, theirs.cpu / g_ourCpuSeconds);
    if (theirs.keyCpu > 0 && g_keyCpuSecondsOurs > 0) {
        const double oursClientSide = oursWall - g_keyCpuSecondsOurs;
        const double theirsClientSide = theirs.wall - theirs.keyCpu;
        std::printf("key CPU per exchange: with ours %.3f ms, with %s %.3f ms\n", g_keyCpuSecondsOurs * 1e3, peer,
            theirs.keyCpu * 1e3);
        std::printf("exchange client side (wall less key CPU): ours %.3f ms, %s %.3f ms\n", oursClientSide * 1e3, peer,
            theirsClientSide * 1e3);
        std::printf("ratio exchange client side: %s/ours = %.2f\n", peer, theirsClientSide / oursClientSide);
    }
    return true;
}

class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
                iterations = run.iterations;
            }
        }
    }
    double seconds = -1;
    int64_t iterations = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (!startSimulator()) {
        std::printf("hid exchange: no simulated key (set LUMORA_SIM) and no VARNEL_TEST_HID_UDP; skipped\n");
        return 0;
    }
    benchmark::RegisterBenchmark("ours/exchange", ours)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    int status = 1;
    if (reporter.seconds > 0) {
        const int iterations = static_cast<int>(std::clamp<int64_t>(reporter.iterations, 20, 200));
        const bool c = report("libfido2", libfido2(iterations), reporter.seconds, iterations);
        const bool python = report("python-fido2", pythonFido2(iterations), reporter.seconds, iterations);
        status = c && python ? 0 : 1;
    }
    stopSimulator();
    benchmark::Shutdown();
    return status;
}
