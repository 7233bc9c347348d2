#include "support/FreedMemoryWatch.h"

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

// Written only while no watch is armed and no scan runs; the hook allocates nothing.
Form g_forms[2];
std::atomic<bool> g_armed = false;
std::atomic<int> g_scanning = 0;
std::atomic<size_t> g_blocks = 0;
std::atomic<size_t> g_largest = 0;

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
    g_blocks = 0;
    g_largest = 0;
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
