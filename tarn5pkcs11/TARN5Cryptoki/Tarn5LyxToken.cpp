/*
 * Fills the slot record's tokenFlags from the start of record 1 of the flags file, and returns 0
 * without a card or slot or when the file cannot be selected or read.
 */
#include "Tarn5LyxToken.h"

#include "Tarn5.h"
#include "Token.h"

namespace {

constexpr uint8_t kObjectFlagsFile[] = {0x41, 0x29};

} // namespace

int Tarn5LyxToken::GetTokenInfoFlags()
{
    if (m_card == nullptr || m_card->Slot() == nullptr)
        return 0;
    CTokenInfo* slot = m_card->Slot();
    if (!m_card->SelectFile(kObjectFlagsFile, nullptr))
        return 0;
    return m_card->ReadRecord(1, sizeof slot->tokenFlags, slot->tokenFlags) == 1 ? 1 : 0;
}
