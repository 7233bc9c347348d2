// Card commands per call of the token library: the built module, loaded as a consumer loads it,
// against the simulated card on a virtual reader of a private pcscd; the commands are counted
// from the card's own trace. Each benchmark reports "apdus" (per call) besides its time; a summary
// sets the first C_GetTokenInfo on a card and a repeated search against the commands their answers
// need, and the run fails when a call sends more.
//
// Needs VARNEL_VPCD_PORT and PCSCLITE_CSOCK_NAME of a running private pcscd (scripts/bench.sh
// starts one).
#include "Pkcs11Bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// The card commands the answers need, on the simulated card's token (initialised, no objects):
// - the first C_GetTokenInfo on a card: the probe of the card's operating system (1); SELECT of the
//   application folder and of the flags file and READ RECORD of the flags (3: serial, counters);
//   the user PIN's record (SELECT with GET RESPONSE for its record length, READ RECORD) and its
//   tries (VERIFY without data, then the SELECT that clears what a PIN command leaves) (5); the
//   token information file (SELECT with GET RESPONSE for its size, READ BINARY) (3); the memory
//   figures: the free memory (1) and the size of each directory and of the secret-key file (SELECT
//   with GET RESPONSE, 7 x 2), and of each object file (none here); the card's OS information for
//   the firmware version (1);
// - a search repeated while nothing changed: the card check every call makes, SELECT of the
//   application folder and of the flags file and one READ RECORD of the whole flags record, which
//   shows that no program changed any object.
constexpr size_t kFirstTokenInfoCommands = 1 + 3 + 5 + 3 + 1 + 7 * 2 + 1;
constexpr size_t kRepeatedSearchCommands = 3;

// Commands per call of the calls the summary sets against their need.
std::map<std::string, double> g_commands;
const char kFirstTokenInfo[] = "first C_GetTokenInfo on a card";
const char kRepeatedSearch[] = "C_FindObjects again, nothing changed";

Pkcs11Module& P11()
{
    static Pkcs11Module module(TARN5_MODULE_PATH);
    return module;
}

const char kUserPin[] = "12345678";

// Runs the benchmark against a fresh card and library; the body returns the commands of its
// measured calls, whose mean per call is reported (and kept for the summary under `call`).
template <typename Body> void Measure(benchmark::State& state, Body body, const char* call = nullptr)
{
    TracedCard card;
    if (!P11().Loaded() || !card.Present() || P11()->C_Initialize(nullptr) != CKR_OK) {
        state.SkipWithError("no module, card or reader");
        return;
    }
    CK_TOKEN_INFO info{};
    P11()->C_GetTokenInfo(0, &info); // the first access to the card
    size_t commands = 0;
    size_t calls = 0;
    for (auto _ : state) {
        commands += body(card, state);
        ++calls;
    }
    state.counters["apdus"] = calls == 0 ? 0.0 : double(commands) / double(calls);
    if (call != nullptr)
        g_commands[call] = state.counters["apdus"];
    P11()->C_Finalize(nullptr);
}

void BM_GetTokenInfo(benchmark::State& state)
{
    Measure(state, [](TracedCard& card, benchmark::State&) {
        CK_TOKEN_INFO info{};
        const size_t before = card.Commands();
        benchmark::DoNotOptimize(P11()->C_GetTokenInfo(0, &info));
        return card.Commands() - before;
    });
}

void BM_GetTokenInfoAfterANewCard(benchmark::State& state)
{
    Measure(
        state,
        [](TracedCard& card, benchmark::State& s) {
            s.PauseTiming();
            card.Insert();
            s.ResumeTiming();
            CK_TOKEN_INFO info{};
            const size_t before = card.Commands();
            benchmark::DoNotOptimize(P11()->C_GetTokenInfo(0, &info));
            return card.Commands() - before;
        },
        kFirstTokenInfo);
}

void BM_OpenSession(benchmark::State& state)
{
    Measure(state, [](TracedCard& card, benchmark::State& s) {
        CK_SESSION_HANDLE session = 0;
        const size_t before = card.Commands();
        P11()->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        const size_t commands = card.Commands() - before;
        s.PauseTiming();
        P11()->C_CloseSession(session);
        s.ResumeTiming();
        return commands;
    });
}

void BM_Login(benchmark::State& state)
{
    Measure(state, [](TracedCard& card, benchmark::State& s) {
        s.PauseTiming();
        CK_SESSION_HANDLE session = 0;
        P11()->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        s.ResumeTiming();
        const size_t before = card.Commands();
        auto* pin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin));
        if (P11()->C_Login(session, CKU_USER, pin, std::strlen(kUserPin)) != CKR_OK)
            s.SkipWithError("login refused");
        const size_t commands = card.Commands() - before;
        s.PauseTiming();
        P11()->C_Logout(session);
        P11()->C_CloseSession(session);
        s.ResumeTiming();
        return commands;
    });
}

// The same search again and again, nothing changed on the card.
void BM_FindObjectsAgain(benchmark::State& state)
{
    CK_SESSION_HANDLE session = 0;
    const auto search = [&session] {
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        P11()->C_FindObjectsInit(session, nullptr, 0);
        P11()->C_FindObjects(session, found, 16, &count);
        P11()->C_FindObjectsFinal(session);
    };
    bool first = true;
    Measure(
        state,
        [&](TracedCard& card, benchmark::State& s) {
            if (first) {
                s.PauseTiming();
                P11()->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
                search(); // the first search loads the objects
                first = false;
                s.ResumeTiming();
            }
            const size_t before = card.Commands();
            search();
            return card.Commands() - before;
        },
        kRepeatedSearch);
}

// Each call's commands against what its answer needs; false when it sends more.
bool CheckCommands()
{
    struct Need {
        const char* call;
        size_t commands;
    };
    bool ok = true;
    std::printf("\n%-44s %14s %8s\n", "call", "card commands", "needs");
    for (const Need& need :
        {Need{kFirstTokenInfo, kFirstTokenInfoCommands}, Need{kRepeatedSearch, kRepeatedSearchCommands}}) {
        const auto figure = g_commands.find(need.call);
        if (figure == g_commands.end())
            continue;
        std::printf("%-44s %14.2f %8zu\n", need.call, figure->second, need.commands);
        if (figure->second > double(need.commands)) {
            std::printf("FAIL: %s sends more card commands than its answer needs\n", need.call);
            ok = false;
        }
    }
    return ok;
}

BENCHMARK(BM_GetTokenInfo)->Iterations(200);
BENCHMARK(BM_GetTokenInfoAfterANewCard)->Iterations(5);
BENCHMARK(BM_OpenSession)->Iterations(200);
BENCHMARK(BM_Login)->Iterations(100);
BENCHMARK(BM_FindObjectsAgain)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    const bool ok = CheckCommands();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
