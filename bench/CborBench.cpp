// Decodes and re-encodes typical key answers with our CBOR codec and with libcbor in the same
// run, then prints how many times faster ours is (libcbor time / our time) for each answer.
#include "Communication/Cbor.h"

#include <benchmark/benchmark.h>
#include <cbor.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace {

// Encoded size is 1 (map head) + 2 + 3 + 2 + 35 + 35 = 78 bytes: -25 takes two bytes, and each
// 32-byte string has a one-byte key and a two-byte head.
Bytes coseKey()
{
    return encodeCanonicalCborMap({{1, 2}, {3, -25}, {-1, 1}, {-2, Bytes(32, 0x5A)}, {-3, Bytes(32, 0xA5)}});
}

// authenticatorGetInfo answer of a key with the usual versions, extensions, options and protocols.
Bytes getInfoAnswer()
{
    const CborValue::Map options{{"rk", true}, {"up", true}, {"plat", false}, {"clientPin", true}, {"credMgmt", true},
        {"bioEnroll", false}, {"pinUvAuthToken", true}, {"makeCredUvNotRqd", true}};
    return encodeCbor(CborValue(CborValue::Map{
        {1, CborValue::Array{"U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1"}},
        {2, CborValue::Array{"credProtect", "hmac-secret", "largeBlobKey", "minPinLength"}},
        {3, Bytes(16, 0x42)},
        {4, options},
        {5, 1200},
        {6, CborValue::Array{2, 1}},
        {7, 8},
        {8, 128},
        {9, CborValue::Array{"usb", "nfc"}},
        {10,
            CborValue::Array{CborValue::Map{{"alg", -7}, {"type", "public-key"}},
                CborValue::Map{{"alg", -8}, {"type", "public-key"}}}},
        {11, 1024},
        {12, false},
        {13, 4},
        {14, 0x01040003},
        {20, 24},
    }));
}

// credentialManagement enumerateCredentialsBegin answer: user, credential id, public key, count, protection.
Bytes credentialAnswer()
{
    // Decoding first nests the key as a map under 8; inserting the encoded bytes directly would
    // make it a byte string.
    auto key = decodeCbor(coseKey());
    return encodeCbor(CborValue(CborValue::Map{
        {6, CborValue::Map{{"id", Bytes(32, 0x11)}, {"name", "alice@example.com"}, {"displayName", "Alice Example"}}},
        {7, CborValue::Map{{"id", Bytes(64, 0x22)}, {"type", "public-key"}}},
        {8, *key},
        {9, 5},
        {10, 2},
    }));
}

// clientPIN getKeyAgreement answer.
Bytes keyAgreementAnswer()
{
    auto key = decodeCbor(coseKey());
    return encodeCbor(CborValue(CborValue::Map{{1, *key}}));
}

const std::map<std::string, Bytes>& answers()
{
    // Built on the first call and kept until exit, so references into it stay valid across runs
    // and both codecs read identical input. The map iterates by name: credential, getInfo,
    // keyAgreement.
    static const std::map<std::string, Bytes> all{
        {"getInfo", getInfoAnswer()},
        {"credential", credentialAnswer()},
        {"keyAgreement", keyAgreementAnswer()},
    };
    return all;
}

void ours(benchmark::State& state, const std::string& name)
{
    // Looked up outside the timed loop. at() throws for an unknown name, but main registers only
    // names taken from this map.
    const Bytes& input = answers().at(name);
    for (auto _ : state) {
        // Both value and encoded are destroyed within the iteration, so releasing them is timed,
        // as the free and decref are on the libcbor side.
        auto value = decodeCbor(input);
        if (!value) {
            state.SkipWithError("decode failed");
            break;
        }
        // libcbor keeps the decoded order, so the comparison re-encodes without sorting too.
        Bytes encoded = encodeCbor(*value, false);
        benchmark::DoNotOptimize(encoded.data());
    }
    // The input counts once per iteration although it is decoded and encoded again: 1000
    // iterations over the 80-byte keyAgreement answer report 80000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void libcbor(benchmark::State& state, const std::string& name)
{
    const Bytes& input = answers().at(name);
    for (auto _ : state) {
        cbor_load_result result;
        cbor_item_t* item = cbor_load(input.data(), input.size(), &result);
        if (item == nullptr) {
            state.SkipWithError("decode failed");
            break;
        }
        unsigned char* buffer = nullptr;
        size_t bufferSize = 0;
        // The serializer allocates the buffer and leaves it to the caller, hence the free in every
        // iteration.
        const size_t written = cbor_serialize_alloc(item, &buffer, &bufferSize);
        benchmark::DoNotOptimize(written);
        std::free(buffer);
        // Drops the only reference, which releases the whole decoded tree.
        cbor_decref(&item);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour is used only on a terminal, which keeps escape sequences out of redirected output.
    RatioReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }

    // Runs sharing a name overwrite each other, so the last one reported supplies the ratio. Both
    // sides use the default time unit, which cancels out in the division.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    for (const auto& [name, input] : answers()) {
        // These prefixed names are also the keys the reporter stores times under; the lookups
        // after the run must build them the same way.
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), ours, name);
        benchmark::RegisterBenchmark(("libcbor/" + name).c_str(), libcbor, name);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const auto& [name, input] : answers()) {
        const auto ourTime = reporter.times.find("ours/" + name);
        const auto theirTime = reporter.times.find("libcbor/" + name);
        // A benchmark filter can leave out either side, and then no ratio is printed. The zero
        // check protects the division; 900 ns for libcbor against 300 ns for ours prints 3.00.
        if (ourTime == reporter.times.end() || theirTime == reporter.times.end() || ourTime->second <= 0)
            continue;
        std::printf("ratio %-12s (%3zu bytes): libcbor/ours = %.2f\n", name.c_str(), input.size(),
            theirTime->second / ourTime->second);
    }
    benchmark::Shutdown();
    return 0;
}
