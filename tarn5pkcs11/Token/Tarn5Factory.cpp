#include "Token/Tarn5Factory.h"

#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/Token.h"
#include "Store/SlotObjects.h"

#include <cstring>

namespace {

constexpr uint8_t kDf4100[] = {0x41, 0x00};
constexpr size_t kSerialByte = 13;

// Whether the flags just read name the card the slot record describes; remembers the serial of
// a record that had none.
bool IsSameSerial(CTokenInfo& slot)
{
    const uint8_t* serial = slot.tokenFlags + kSerialByte;
    if (slot.cardSerialKnown && std::memcmp(serial, slot.cardSerial, sizeof slot.cardSerial) != 0)
        return false;
    std::memcpy(slot.cardSerial, serial, sizeof slot.cardSerial);
    slot.cardSerialKnown = true;
    return true;
}

} // namespace

Tarn5Factory::Tarn5Factory(
    Pcsc* pcsc, SCARDHANDLE* handle, Debug* debug, CTokenInfo* slot, unsigned char flags, uint16_t versionHint)
    : m_lyx(kCardOsLyx)
    , m_lyxFips(kCardOsLyx)
    , m_pcsc(pcsc)
    , m_debug(debug)
    , m_slot(slot)
    , m_departures(Pcsc::CardDepartures())
{
    const unsigned long reader = slot->slotID;
    m_lock = (flags & kTransaction) != 0;
    m_disconnect = (flags & kDisconnectAtEnd) != 0;
    if (!pcsc->IsCardContextValid()) {
        pcsc->EstablishContext();
        pcsc->Connect(reader);
        *handle = pcsc->CardHandle(reader);
    } else if (!m_lock && !pcsc->IsCardHandleValid(*handle)) {
        ReplaceConnection(handle);
    }
    // The transaction comes first, so that everything below, the reset of a card that left
    // included, happens while no other program can come in between.
    if (m_lock && !HoldCard(handle)) {
        m_hCard = *handle;
        if (Pcsc::CardDepartures() != m_departures)
            slot->cardLeft = true;
        return;
    }
    // The card is the one the slot record describes while the reader counted no insertion or
    // removal since; a reset is no new card.
    uint32_t events = 0;
    const int card = pcsc->CardEvents(reader, &events);
    bool sameCard = !slot->cardLeft && slot->cardSeen && slot->readerCount == pcsc->NumReaders()
        && (card == Pcsc::kCardUnknown || (card == Pcsc::kCardIn && events == slot->cardEvents));
    if (slot->cardLeft && card == Pcsc::kCardIn) {
        // The card left during an earlier call, perhaps too briefly for the service to notice: the
        // card now in the reader is powered up afresh, as a newly inserted one would be.
        pcsc->Reconnect(reader, *handle, SCARD_UNPOWER_CARD);
    }
    slot->cardLeft = false;
    if (!sameCard) {
        slot->ResetForNewCard(pcsc->NumReaders(), events);
        ForgetSlotObjects(slot->slotID);
    }

    m_hCard = *handle;
    if (slot->cardOsVersion == kCardOsNotProbed) {
        TarnFactory probe(pcsc, m_hCard, debug, slot);
        slot->cardOsVersion = versionHint != 0 ? versionHint : probe.GetVersion();
    }
    if (slot->cardOsVersion != kCardOsLyx)
        return;

    m_card = &m_lyx;
    m_token = &m_lyxToken;
    m_lyx.Attach(pcsc, m_hCard, debug, slot);
    m_lyxToken.SetCard(&m_lyx);
    m_lyx.SelectFile(kDf4100, nullptr);
    const int flagsRead = m_lyxToken.GetTokenInfoFlags();
    m_lyxToken.SetFlagsRead(static_cast<uint8_t>(flagsRead), m_lyxToken.FlagsRecordKept());
    if (flagsRead && !IsSameSerial(*slot)) {
        // Another card, though the reader counted no change: nothing of the old one stands.
        const uint16_t os = slot->cardOsVersion;
        slot->ResetForNewCard(pcsc->NumReaders(), slot->cardEvents);
        ForgetSlotObjects(slot->slotID);
        slot->cardOsVersion = os; // the flags were just read the way of this card's OS
        IsSameSerial(*slot);
        sameCard = false;
    }

    if (sameCard && flagsRead) {
        const uint8_t counter = slot->tokenFlags[TokenFlagsByte::kUserPinCounter];
        if (counter != slot->seenPinCounter) {
            // Another program changed the user PIN: our login no longer stands.
            slot->userLoggedIn = 0;
            slot->seenPinCounter = counter;
        }
    }
    // The FIPS byte counts only when it was read from this card now; stale flags of an earlier
    // card must not pick the FIPS classes.
    if (slot->fipsMode == kFipsModeUnknown && flagsRead)
        slot->fipsMode = slot->tokenFlags[TokenFlagsByte::kFips];
    if (slot->fipsMode == 1) {
        debug->LOG("FIPS Token");
        m_lyxFips.Attach(pcsc, m_hCard, debug, slot);
        m_lyxTokenFips.SetCard(&m_lyxFips);
        m_lyxTokenFips.SetFlagsRead(static_cast<uint8_t>(flagsRead), m_lyxToken.FlagsRecordKept());
        m_card = &m_lyxFips;
        m_token = &m_lyxTokenFips;
    }
    // The reset took the card's verification of the user's PIN (its folder was selected above):
    // this program's login stands and is verified again.
    if (m_cardReset)
        m_card->RestoreLogin();
}

void Tarn5Factory::ReplaceConnection(SCARDHANDLE* handle)
{
    // A dead connection is replaced. A caller's own (a session's) stays its own: it is never shared
    // with the reader's working connection, which later calls replace and release.
    const unsigned long reader = m_slot->slotID;
    const bool own = *handle != 0 && *handle != m_pcsc->CardHandle(reader);
    if (own)
        m_pcsc->Disconnect(*handle);
    m_pcsc->Connect(reader);
    *handle = own ? m_pcsc->TakeWorkingHandle(reader) : m_pcsc->CardHandle(reader);
}

bool Tarn5Factory::HoldCard(SCARDHANDLE* handle)
{
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        m_hCard = *handle;
        const LONG result = LockCard();
        if (result == SCARD_S_SUCCESS)
            return true;
        m_debug->LOG("Tarn5Factory - SCardBeginTransaction Result = ", static_cast<unsigned long>(result));
        // Another program reset the card: the connection takes it up again as it now is.
        if (result == static_cast<LONG>(SCARD_W_RESET_CARD)
            && m_pcsc->Reconnect(m_slot->slotID, *handle, SCARD_LEAVE_CARD)) {
            m_cardReset = true;
            continue;
        }
        ReplaceConnection(handle);
        if (*handle == 0)
            break;
    }
    // No command may reach a card that this call does not hold.
    m_debug->LOG("Tarn5Factory - ERROR: the card could not be held");
    return false;
}

Tarn5Factory::~Tarn5Factory()
{
    // A card that left while this call used it is, to the next call, a new card.
    if (Pcsc::CardDepartures() != m_departures)
        m_slot->cardLeft = true;
    if (m_held)
        UnlockCard();
    if (m_disconnect)
        CardDisconnect();
}

LONG Tarn5Factory::LockCard()
{
    const LONG result = m_pcsc->BeginTransaction(m_hCard);
    if (result == SCARD_S_SUCCESS)
        m_held = true;
    return result;
}

LONG Tarn5Factory::UnlockCard()
{
    const LONG result = m_pcsc->EndTransaction(m_hCard);
    if (result == SCARD_S_SUCCESS)
        m_held = false;
    return result;
}

LONG Tarn5Factory::CardDisconnect()
{
    return m_pcsc->DisconnectCard(m_hCard);
}
