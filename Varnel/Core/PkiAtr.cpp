/*
 * Recognises PKI cards by comparing their ATR with a fixed table of masked patterns; one matching
 * entry is enough.
 */
#include "Core/PkiAtr.h"

#include <algorithm>
#include <array>

namespace {

PkiAtrStruct fromHex(std::string_view atr, std::string_view mask)
{
    return {hexToBytes(atr), hexToBytes(mask)};
}

bool matches(const Bytes& atr, const PkiAtrStruct& entry)
{
    // With a 17-byte entry, a 16-byte ATR fails here, while a 20-byte one is compared on its first
    // 17 bytes.
    const size_t length = std::min(atr.size(), entry.atrMask.size());
    if (length != entry.atr.size())
        return false;
    for (size_t i = 0; i < length; ++i) {
        // Only the ATR byte is masked, so a pattern must hold 0 wherever its mask does. With mask
        // F0 and pattern 40, 47 matches and 50 does not.
        if ((atr[i] & entry.atrMask[i]) != entry.atr[i])
            return false;
    }
    return true;
}

} // namespace

std::span<const PkiAtrStruct> pkiAtrs()
{
    // Built on the first call and kept, so the returned span stays valid.
    static const std::array<PkiAtrStruct, 4> table{
        fromHex("3B8C80014B5956205651440000504B4900", "FFFFFFFFFFFFFFFFFFFFFF0000FFFFFF00"),
        fromHex("3B9C0080014B5956205651440000504B4900", "FFFF00FFFFFFFFFFFFFFFFFF0000FFFFFF00"),
        fromHex("3B8E8001410540000000000000000000900000", "FFFFFFFFFFFFF0FFFFFFFFFFFFFFFFFFFFFF00"),
        fromHex("3B9E008001410540000000000000000000900000", "FFFF00FFFFFFFFF0FFFFFFFFFFFFFFFFFFFFFF00"),
    };
    return table;
}

bool matchesPkiAtr(const Bytes& atr, std::span<const PkiAtrStruct> table)
{
    return std::any_of(table.begin(), table.end(), [&](const PkiAtrStruct& entry) { return matches(atr, entry); });
}
