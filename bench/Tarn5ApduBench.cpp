// Card commands per call of the token library: the built module, loaded as a consumer loads it,
// against the simulated card on a virtual reader of a private pcscd; the commands are counted
// from the card's own trace. Each benchmark reports "apdus" (per call) besides its time.
//
// Needs VARNEL_VPCD_PORT and PCSCLITE_CSOCK_NAME of a running private pcscd (scripts/bench.sh
// starts one).
#include "Pkcs11Bench.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

Pkcs11Module& P11()
{
    static Pkcs11Module module(TARN5_MODULE_PATH);
    return module;
}

const char kUserPin[] = "12345678";

// Runs the benchmark against a fresh card and library; the body returns the commands of its
// measured calls, whose mean per call is reported.
template <typename Body> void Measure(benchmark::State& state, Body body)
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
    Measure(state, [](TracedCard& card, benchmark::State& s) {
        s.PauseTiming();
        card.Insert();
        s.ResumeTiming();
        CK_TOKEN_INFO info{};
        const size_t before = card.Commands();
        benchmark::DoNotOptimize(P11()->C_GetTokenInfo(0, &info));
        return card.Commands() - before;
    });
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

BENCHMARK(BM_GetTokenInfo)->Iterations(200);
BENCHMARK(BM_GetTokenInfoAfterANewCard)->Iterations(5);
BENCHMARK(BM_OpenSession)->Iterations(200);
BENCHMARK(BM_Login)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
