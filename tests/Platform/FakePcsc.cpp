/*
 * Simulates a PC/SC service in memory, so that tests can plug readers, swap cards and stop the
 * service while other threads use it. The test-side methods change the reader list under one mutex
 * and wake waiters; getStatusChange then recomputes the states and compares them with what its
 * caller knew. A client first establishes a context, connects to get a handle, and transmits on
 * that handle. Contexts become invalid when the service stops, and handles are tracked separately
 * until they are disconnected.
 */
#include "FakePcsc.h"

#include <algorithm>
#include <thread>

// Every caller holds m_mutex, so a waiter cannot miss a change between its comparison and its
// wait. A needless wake-up is harmless, because getStatusChange compares everything again.
void FakePcsc::changed()
{
    m_changed.notify_all();
}

void FakePcsc::addReader(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    Reader reader;
    reader.name = name;
    m_readers.push_back(std::move(reader));
    // The list generation is part of the state of the plug and play pseudo reader, so a waiter
    // watching that name notices readers coming and going.
    ++m_listGeneration;
    changed();
}

// Open handles to the reader stay in m_handles; transmit on them reports a removed card until they
// are disconnected.
void FakePcsc::removeReader(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_readers, [&](const Reader& r) { return r.name == name; });
    ++m_listGeneration;
    changed();
}

void FakePcsc::insertCard(const std::string& reader, std::vector<uint8_t> atr, Card card)
{
    std::lock_guard lock(m_mutex);
    for (auto& r : m_readers) {
        if (r.name == reader) {
            r.present = true;
            r.atr = std::move(atr);
            r.card = std::move(card);
            // Counting the event makes a swap visible even if the reader is occupied both before
            // and after it.
            ++r.events;
        }
    }
    changed();
}

void FakePcsc::removeCard(const std::string& reader)
{
    std::lock_guard lock(m_mutex);
    for (auto& r : m_readers) {
        // An already empty reader is left alone, so its event count does not move.
        if (r.name == reader && r.present) {
            r.present = false;
            // Muteness belongs to the card, so the next one inserted starts out responsive.
            r.mute = false;
            r.atr.clear();
            ++r.events;
        }
    }
    changed();
}

// No event is counted here: the mute bit alone changes the state, and only while a card is
// present.
void FakePcsc::setMute(const std::string& reader, bool mute)
{
    std::lock_guard lock(m_mutex);
    for (auto& r : m_readers) {
        if (r.name == reader)
            r.mute = mute;
    }
    changed();
}

void FakePcsc::setService(bool running)
{
    std::lock_guard lock(m_mutex);
    m_running = running;
    // Contexts from before the stop stay invalid after a restart, so clients must establish new
    // ones.
    if (!running)
        m_contexts.clear();
    changed();
}

int FakePcsc::connects() const
{
    std::lock_guard lock(m_mutex);
    return m_connects;
}

int FakePcsc::disconnects() const
{
    std::lock_guard lock(m_mutex);
    return m_disconnects;
}

// Handles connected but not yet disconnected, which lets a test detect leaked connections.
int FakePcsc::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_handles.size());
}

std::vector<std::vector<uint8_t>> FakePcsc::transmitted() const
{
    std::lock_guard lock(m_mutex);
    return m_transmitted;
}

// Builds the state word, with flags in the low 16 bits and a change counter above them. An empty
// reader with two events gives 0x00020010. The caller must hold m_mutex.
DWORD FakePcsc::stateOf(const std::string& name) const
{
    if (name == kPnpNotificationReader)
        return m_listGeneration << 16;
    const auto reader
        = std::find_if(m_readers.begin(), m_readers.end(), [&](const Reader& r) { return r.name == name; });
    if (reader == m_readers.end())
        return SCARD_STATE_UNKNOWN;
    DWORD state = reader->present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    if (reader->present && reader->mute)
        state |= SCARD_STATE_MUTE;
    return state | (reader->events << 16);
}

bool FakePcsc::contextValid(SCARDCONTEXT context) const
{
    return m_running && m_contexts.count(context);
}

LONG FakePcsc::establishContext(SCARDCONTEXT& context)
{
    std::lock_guard lock(m_mutex);
    if (!m_running)
        return SCARD_E_NO_SERVICE;
    // Numbers are not reused, so an old context cannot match a newer one.
    context = m_nextContext++;
    m_contexts.insert(context);
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::releaseContext(SCARDCONTEXT context)
{
    std::lock_guard lock(m_mutex);
    m_contexts.erase(context);
    // Drops a cancellation that no wait has consumed.
    m_cancelled.erase(context);
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::listReaders(SCARDCONTEXT context, std::vector<std::string>& names)
{
    std::lock_guard lock(m_mutex);
    if (!contextValid(context))
        return SCARD_E_NO_SERVICE;
    names.clear();
    for (const auto& r : m_readers)
        names.push_back(r.name);
    return SCARD_S_SUCCESS;
}

// Tells whether the states last passed to getStatusChange match the current ones, for the reader
// list and each named reader. A test can poll this before its next change, so that the waiter sees
// every step separately. Returning a change is not enough: the waiter must call again with the new
// state.
bool FakePcsc::waiterUpToDate() const
{
    std::lock_guard lock(m_mutex);
    const auto knows = [&](const std::string& name) {
        const auto known = m_waiterStates.find(name);
        return known != m_waiterStates.end() && known->second == stateOf(name);
    };
    return knows(kPnpNotificationReader) && std::all_of(m_readers.begin(), m_readers.end(), [&](const Reader& r) {
        return r.name.empty() || knows(r.name);
    });
}

LONG FakePcsc::getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count)
{
    std::unique_lock lock(m_mutex);
    // The deadline is fixed once, so wake-ups without a relevant change do not extend the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!contextValid(context))
            return SCARD_E_NO_SERVICE;
        // Erasing consumes the request, so one cancel ends one wait. A cancel that arrives before
        // the wait is kept and ends the next call at once.
        if (m_cancelled.erase(context))
            return SCARD_E_CANCELLED;
        bool any = false;
        for (DWORD i = 0; i < count; ++i) {
            const DWORD actual = stateOf(states[i].szReader);
            // Callers may hand back the previous dwEventState, whose changed bit is never part of
            // stateOf. Left in, it would make every comparison differ.
            const DWORD known = states[i].dwCurrentState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            m_waiterStates[states[i].szReader] = known;
            // An unaware caller gets an immediate answer, whatever the state is.
            const bool differs = states[i].dwCurrentState == SCARD_STATE_UNAWARE || actual != known;
            states[i].dwEventState = actual | (differs ? SCARD_STATE_CHANGED : 0);
            const auto reader = std::find_if(
                m_readers.begin(), m_readers.end(), [&](const Reader& r) { return r.name == states[i].szReader; });
            states[i].cbAtr = 0;
            if (reader != m_readers.end() && reader->present) {
                // Capped to the fixed size of rgbAtr, so a longer ATR is cut off.
                states[i].cbAtr = static_cast<DWORD>(std::min<size_t>(reader->atr.size(), MAX_ATR_SIZE));
                std::copy_n(reader->atr.begin(), states[i].cbAtr, states[i].rgbAtr);
            }
            any = any || differs;
        }
        if (any)
            return SCARD_S_SUCCESS;
        // Waiting releases the mutex, which lets the test side make its changes.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return SCARD_E_TIMEOUT;
    }
}

LONG FakePcsc::cancel(SCARDCONTEXT context)
{
    std::lock_guard lock(m_mutex);
    m_cancelled.insert(context);
    changed();
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::connect(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE& card, DWORD& protocol)
{
    // Sleeps before locking, so other calls go on during the delay and a card removed meanwhile
    // makes the connect fail.
    std::this_thread::sleep_for(connectDelay);
    std::lock_guard lock(m_mutex);
    if (!contextValid(context))
        return SCARD_E_NO_SERVICE;
    const auto r = std::find_if(m_readers.begin(), m_readers.end(), [&](const Reader& x) { return x.name == reader; });
    if (r == m_readers.end())
        return SCARD_E_UNKNOWN_READER;
    if (!r->present)
        return SCARD_E_NO_SMARTCARD;
    card = m_nextHandle++;
    protocol = SCARD_PROTOCOL_T1;
    // The handle maps to the reader's name, which transmit looks up again for each command.
    m_handles[card] = reader;
    ++m_connects;
    return SCARD_S_SUCCESS;
}

// Only checks the handle; no exclusive access is modelled, so transactions never block each other.
LONG FakePcsc::beginTransaction(SCARDHANDLE card)
{
    std::lock_guard lock(m_mutex);
    return m_handles.count(card) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcsc::endTransaction(SCARDHANDLE card)
{
    std::lock_guard lock(m_mutex);
    return m_handles.count(card) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcsc::disconnect(SCARDHANDLE card)
{
    std::lock_guard lock(m_mutex);
    // A second disconnect of the same handle fails and is not counted.
    if (!m_handles.erase(card))
        return SCARD_E_INVALID_HANDLE;
    ++m_disconnects;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::transmit(SCARDHANDLE card, DWORD, const std::vector<uint8_t>& command, std::vector<uint8_t>& answer)
{
    // The script is copied under the lock but runs after its release, so a slow card does not
    // block other calls and the script itself may call this object.
    Card script;
    {
        std::lock_guard lock(m_mutex);
        const auto handle = m_handles.find(card);
        if (handle == m_handles.end())
            return SCARD_E_INVALID_HANDLE;
        const auto r = std::find_if(
            m_readers.begin(), m_readers.end(), [&](const Reader& x) { return x.name == handle->second; });
        if (r == m_readers.end() || !r->present)
            return SCARD_W_REMOVED_CARD;
        // Recorded before the delay, so a test can see a command that is still in progress.
        // Commands refused above are not recorded.
        m_transmitted.push_back(command);
        script = r->card;
    }
    std::this_thread::sleep_for(transmitDelay);
    // Without a script, every command gets the plain success status 90 00.
    answer = script ? script(command) : std::vector<uint8_t>{0x90, 0x00};
    return SCARD_S_SUCCESS;
}
