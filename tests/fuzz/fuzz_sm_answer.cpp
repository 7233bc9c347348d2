// The secure-messaging answer parser, on arbitrary answer bytes.
#include "Card/Tarn5Helper.h"
#include "Card/Tarn5Lyx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tarn5Helper::SecuredAnswer parsed;
    if (Tarn5Helper::ParseSecuredAnswer(data, size, &parsed)) {
        // Everything the parser hands out lies inside the answer.
        const uint8_t* end = data + size;
        if (parsed.cryptogram != nullptr
            && (parsed.cryptogram < data || parsed.cryptogram + parsed.cryptogramLength > end))
            __builtin_trap();
        if (parsed.plain != nullptr && (parsed.plain < data || parsed.plain + parsed.plainLength > end))
            __builtin_trap();
        if (parsed.mac == nullptr || parsed.mac + 4 != end || parsed.macInputLength > size)
            __builtin_trap();
    }
    Tarn5Lyx::GetSecureMessagingCommandStatus(data, size);
    return 0;
}
