#include "support/FreedMemoryWatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

// The hook is AddressSanitizer's own: its allocator calls the installed free hook for every block it
// releases, whoever releases it (free, the old block of realloc, every operator delete), while the
// block still holds its bytes. Replacing free in the test program cannot work under the sanitizer,
// whose free must see every block it handed out, and replacing operator delete alone would miss
// what C code and Qt's strings free (malloc, realloc, free). A build without the sanitizer has no
// such hook, and its tests skip.
#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_FREED_MEMORY_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_FREED_MEMORY_HOOK 1
#endif
#endif

#ifdef VARNEL_FREED_MEMORY_HOOK
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace {

constexpr size_t kMaxMarker = 64;

struct Form {
    uint8_t bytes[2 * kMaxMarker];
    size_t size;
};

using Spread = FreedMemoryWatch::Spread;
constexpr size_t kMaxSpreadBlocks = 64;

// The marker's bytes for the spread search: where each byte value first occurs in it, and where
// each position's byte occurs next (-1 for none), so that repeated bytes are each tried.
struct Spelling {
    uint8_t bytes[kMaxMarker];
    size_t size;
    size_t minimum; // more than half
    int first[256];
    int next[kMaxMarker];
};

// Written only while no watch is armed and no scan runs; the hook allocates nothing.
Form g_forms[2];
Spelling g_spelling;
std::atomic<bool> g_armed = false;
std::atomic<int> g_scanning = 0;
std::atomic<size_t> g_blocks = 0;
std::atomic<size_t> g_largest = 0;
Spread g_spread[kMaxSpreadBlocks];
std::atomic<size_t> g_spreadCount = 0;

#ifdef VARNEL_FREED_MEMORY_HOOK
// Reads the block without the sanitizer's checks: the hook runs inside its allocator.
__attribute__((no_sanitize_address)) bool holds(const uint8_t* block, size_t size, const Form& form)
{
    if (size < form.size)
        return false;
    for (size_t at = 0; at + form.size <= size; ++at) {
        size_t same = 0;
        while (same < form.size && block[at + same] == form.bytes[same])
            ++same;
        if (same == form.size)
            return true;
    }
    return false;
}

// The longest run of the marker's bytes in order at one spacing, from any of its positions.
__attribute__((no_sanitize_address)) Spread longestRun(const uint8_t* block, size_t size)
{
    const Spelling& marker = g_spelling;
    Spread best{size, 0, 0};
    for (size_t at = 0; at < size; ++at) {
        for (int from = marker.first[block[at]]; from >= 0; from = marker.next[from]) {
            const size_t left = marker.size - size_t(from);
            if (left <= best.characters)
                continue;
            for (size_t spacing = 1; spacing <= FreedMemoryWatch::kMaxSpacing; ++spacing) {
                if (at + best.characters * spacing >= size)
                    break; // no longer run fits from here at this spacing or a wider one
                size_t run = 1;
                while (run < left && at + run * spacing < size
                    && block[at + run * spacing] == marker.bytes[size_t(from) + run])
                    ++run;
                if (run > best.characters)
                    best = {size, run, spacing};
            }
        }
    }
    return best;
}

void noteSpread(const uint8_t* block, size_t size)
{
    const Spread found = longestRun(block, size);
    if (found.characters < g_spelling.minimum)
        return;
    const size_t index = g_spreadCount.fetch_add(1);
    if (index < kMaxSpreadBlocks)
        g_spread[index] = found;
}

void onMalloc(const volatile void*, size_t) { }

void onFree(const volatile void* pointer)
{
    g_scanning.fetch_add(1);
    if (g_armed.load() && pointer) {
        const size_t size = __sanitizer_get_allocated_size(pointer);
        const auto* block = const_cast<const uint8_t*>(static_cast<const volatile uint8_t*>(pointer));
        for (const Form& form : g_forms) {
            if (holds(block, size, form)) {
                g_blocks.fetch_add(1);
                size_t largest = g_largest.load();
                while (largest < size && !g_largest.compare_exchange_weak(largest, size)) { }
                break;
            }
        }
        noteSpread(block, size);
    }
    g_scanning.fetch_sub(1);
}

void installHook()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed)
        throw std::runtime_error("the sanitizer took no free hook");
}
#endif

void waitForScans()
{
    while (g_scanning.load() != 0)
        std::this_thread::yield();
}

} // namespace

bool FreedMemoryWatch::available()
{
#ifdef VARNEL_FREED_MEMORY_HOOK
    return true;
#else
    return false;
#endif
}

FreedMemoryWatch::FreedMemoryWatch(std::string_view marker)
{
    if (marker.empty() || marker.size() > kMaxMarker)
        throw std::invalid_argument("marker of 1 to 64 characters");
#ifdef VARNEL_FREED_MEMORY_HOOK
    installHook();
#endif
    waitForScans();
    Form& utf8 = g_forms[0];
    Form& utf16 = g_forms[1];
    for (size_t i = 0; i < marker.size(); ++i) {
        const auto character = static_cast<uint8_t>(marker[i]);
        utf8.bytes[i] = character;
        utf16.bytes[2 * i] = character; // little-endian
        utf16.bytes[2 * i + 1] = 0;
    }
    utf8.size = marker.size();
    utf16.size = 2 * marker.size();
    Spelling& spelling = g_spelling;
    std::fill(std::begin(spelling.first), std::end(spelling.first), -1);
    for (size_t i = marker.size(); i-- > 0;) {
        const auto character = static_cast<uint8_t>(marker[i]);
        spelling.bytes[i] = character;
        spelling.next[i] = spelling.first[character];
        spelling.first[character] = int(i);
    }
    spelling.size = marker.size();
    spelling.minimum = marker.size() / 2 + 1;
    g_blocks = 0;
    g_largest = 0;
    g_spreadCount = 0;
    g_armed = true;
}

FreedMemoryWatch::~FreedMemoryWatch()
{
    g_armed = false;
    waitForScans();
}

size_t FreedMemoryWatch::blocksHolding() const
{
    return g_blocks.load();
}

size_t FreedMemoryWatch::largestBlockHolding() const
{
    return g_largest.load();
}

std::vector<FreedMemoryWatch::Spread> FreedMemoryWatch::spreadBlocks() const
{
    waitForScans();
    const size_t count = std::min(g_spreadCount.load(), kMaxSpreadBlocks);
    return std::vector<Spread>(g_spread, g_spread + count);
}
