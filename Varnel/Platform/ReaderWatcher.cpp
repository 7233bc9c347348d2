/*
 * Keeps a picture of the smart-card readers up to date and tells a listener what changed. After
 * start, one thread loops in run: it gets a context, lists the readers, rereads their states if
 * the names differ, then waits for an event on the readers or the PnP pseudo reader. The picture
 * is a Snapshot local to that thread, so it needs no lock. The mutex guards the stop flag and the
 * published context, through which stop cancels a wait. Listener calls come from the watcher's
 * thread with the mutex free.
 */
#include "Platform/ReaderWatcher.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// A bounded wait, so that a missed PnP notification costs at most this much.
constexpr DWORD kStatusWaitMs = 1000;
constexpr auto kServicePause = 1000ms;
constexpr auto kErrorPause = 100ms;
// What one SCardGetStatusChange can watch, the PnP pseudo reader included.
constexpr size_t kMaxWatched = 16;

SlotStatus statusOf(const SCARD_READERSTATE& state)
{
    SlotStatus status;
    status.state = slotStateFromPcsc(state.dwEventState);
    if (status.state == SlotState::validCard || status.state == SlotState::muteCard)
        status.atr.assign(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, MAX_ATR_SIZE));
    return status;
}

std::vector<std::string> namesOf(const std::vector<ReaderStatus>& readers)
{
    std::vector<std::string> names;
    for (const auto& reader : readers)
        names.push_back(reader.name);
    return names;
}

// pcsc-lite counts card insertions and removals in the upper half of a reader's event state.
DWORD cardEvents(DWORD eventState)
{
    return eventState >> 16;
}

} // namespace

// The order matters: a mute card is reported with PRESENT as well as MUTE, so MUTE has to be
// tested first. 0x220 gives muteCard, 0x20 validCard, and 0, where nothing is known yet, probing.
SlotState slotStateFromPcsc(DWORD eventState)
{
    if (eventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE | SCARD_STATE_UNAVAILABLE))
        return SlotState::missing;
    if (eventState & SCARD_STATE_MUTE)
        return SlotState::muteCard;
    if (eventState & SCARD_STATE_PRESENT)
        return SlotState::validCard;
    if (eventState & SCARD_STATE_EMPTY)
        return SlotState::empty;
    return SlotState::probing;
}

ReaderWatcher::ReaderWatcher(std::shared_ptr<PcscBackend> backend)
    : m_backend(std::move(backend))
{
}

ReaderWatcher::~ReaderWatcher()
{
    stop();
}

ReaderWatcher::Snapshot ReaderWatcher::snapshot()
{
    Snapshot snapshot;
    SCARDCONTEXT context = 0;
    if (m_backend->establishContext(context) != SCARD_S_SUCCESS)
        return snapshot;
    std::vector<std::string> names;
    if (m_backend->listReaders(context, names) == SCARD_S_SUCCESS
        && readStates(context, names, snapshot) != SCARD_S_SUCCESS)
        snapshot = {};
    m_backend->releaseContext(context);
    return snapshot;
}

// Asks with a zero timeout and SCARD_STATE_UNAWARE, which returns the current states at once. At
// most 15 readers are asked; the others, and empty names, are listed with a default status and no
// event state. `into` is untouched when the service is lost.
LONG ReaderWatcher::readStates(SCARDCONTEXT context, const std::vector<std::string>& names, Snapshot& into)
{
    std::vector<SCARD_READERSTATE> states;
    std::vector<size_t> indexOf(names.size(), SIZE_MAX);
    for (size_t i = 0; i < names.size() && states.size() < kMaxWatched - 1; ++i) {
        if (names[i].empty())
            continue;
        SCARD_READERSTATE state{};
        state.szReader = names[i].c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        indexOf[i] = states.size();
        states.push_back(state);
    }
    if (!states.empty()) {
        const LONG rv = m_backend->getStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size()));
        if (isPcscServiceLost(rv))
            return rv;
        // Other errors do not fail the call: the readers asked are listed as probing. Their stored
        // state equals SCARD_STATE_UNAWARE, so the next wait in run asks for the real one.
        if (rv != SCARD_S_SUCCESS) {
            for (auto& state : states)
                state.dwEventState = SCARD_STATE_UNAWARE;
        }
    }
    into = {};
    for (size_t i = 0; i < names.size(); ++i) {
        if (indexOf[i] == SIZE_MAX) {
            into.readers.push_back({names[i], {}});
            continue;
        }
        const SCARD_READERSTATE& state = states[indexOf[i]];
        into.readers.push_back({names[i], statusOf(state)});
        into.eventStates[names[i]] = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    return SCARD_S_SUCCESS;
}

// Does nothing while a thread exists or once stop has been called, as m_stopping is never reset.
// The listener is held by reference and has to live until stop returns.
void ReaderWatcher::start(Snapshot known, Listener& listener)
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this, known = std::move(known), &listener]() mutable { run(std::move(known), listener); });
}

void ReaderWatcher::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Cancelling under the mutex keeps the context from being released meanwhile. A cancel
        // sent before the wait begins may go unnoticed; the wait then ends by its 1000 ms timeout.
        if (m_hasContext)
            m_backend->cancel(m_context);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Returns early when stop notifies, and at once if stopping was already set.
bool ReaderWatcher::pause(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, pause, [this] { return m_stopping; });
}

// Reports an empty list only if there were readers, so repeated retries without a service stay
// silent.
void ReaderWatcher::forget(Snapshot& known, Listener& listener)
{
    if (known.readers.empty())
        return;
    known = {};
    listener.readersChanged({});
}

// Upper halves of 2 and then 4 with a valid card both times mean a removal and an insertion in
// between: the listener gets empty, then the card, even if the ATR is the same. Without a swap, a
// status equal to the last one is not reported.
void ReaderWatcher::reportChange(Listener& listener, const std::string& name, const SlotStatus& before,
    DWORD eventsBefore, const SlotStatus& now, DWORD eventsNow)
{
    // A card taken away and another put on between two looks: both changes count.
    const bool swapped = now.state == SlotState::validCard && before.state == SlotState::validCard
        && cardEvents(eventsBefore) != cardEvents(eventsNow);
    if (swapped)
        listener.slotChanged(name, SlotStatus{SlotState::empty, {}});
    if (swapped || now != before)
        listener.slotChanged(name, now);
}

void ReaderWatcher::run(Snapshot known, Listener& listener)
{
    SCARDCONTEXT context = 0;
    bool haveContext = false;
    DWORD pnpState = SCARD_STATE_UNAWARE;
    // Clears the flag under the mutex before the release, so that stop never cancels a released
    // context.
    const auto dropContext = [&] {
        {
            std::lock_guard lock(m_mutex);
            m_hasContext = false;
        }
        m_backend->releaseContext(context);
        haveContext = false;
    };

    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
        }
        if (!haveContext) {
            if (m_backend->establishContext(context) != SCARD_S_SUCCESS) {
                forget(known, listener);
                if (!pause(kServicePause))
                    break;
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_context = context;
            m_hasContext = true;
            haveContext = true;
            pnpState = SCARD_STATE_UNAWARE;
        }

        std::vector<std::string> names;
        LONG rv = m_backend->listReaders(context, names);
        if (rv == SCARD_S_SUCCESS && names != namesOf(known.readers)) {
            Snapshot next;
            // Read into a separate snapshot: if the service is lost here, known still holds the
            // readers that forget has to report as gone.
            rv = readStates(context, names, next);
            if (rv == SCARD_S_SUCCESS) {
                // The old picture is kept for comparison: new readers are covered by
                // readersChanged, those that stay get slotChanged where they differ.
                Snapshot previous = std::move(known);
                known = std::move(next);
                listener.readersChanged(known.readers);
                // Readers that stay may have changed meanwhile too.
                for (const auto& reader : known.readers) {
                    const auto before = std::find_if(previous.readers.begin(), previous.readers.end(),
                        [&](const ReaderStatus& r) { return r.name == reader.name; });
                    if (before != previous.readers.end() && !reader.name.empty())
                        reportChange(listener, reader.name, before->status, previous.eventStates[reader.name],
                            reader.status, known.eventStates[reader.name]);
                }
            }
        }
        if (rv != SCARD_S_SUCCESS) {
            dropContext();
            forget(known, listener);
            if (!pause(kServicePause))
                break;
            continue;
        }

        std::vector<SCARD_READERSTATE> states;
        for (const auto& reader : known.readers) {
            if (reader.name.empty() || states.size() >= kMaxWatched - 1)
                continue;
            SCARD_READERSTATE state{};
            // Points into known.readers, whose names must not change until the results below are
            // handled.
            state.szReader = reader.name.c_str();
            state.dwCurrentState = known.eventStates[reader.name];
            states.push_back(state);
        }
        SCARD_READERSTATE pnp{};
        pnp.szReader = kPnpNotificationReader;
        pnp.dwCurrentState = pnpState;
        states.push_back(pnp);

        rv = m_backend->getStatusChange(context, kStatusWaitMs, states.data(), static_cast<DWORD>(states.size()));
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
        }
        if (rv == SCARD_E_TIMEOUT || rv == SCARD_E_CANCELLED)
            continue;
        // No pause here: the next pass tries a new context and pauses if that fails.
        if (isPcscServiceLost(rv)) {
            dropContext();
            forget(known, listener);
            continue;
        }
        if (rv != SCARD_S_SUCCESS) {
            // For example a reader that left between the listing and the wait: list again.
            if (!pause(kErrorPause))
                break;
            continue;
        }
        // The pseudo reader was added last. Its state goes into the next wait without the CHANGED
        // bit; a new reader itself is picked up by the listing of the next pass.
        pnpState = states.back().dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        states.pop_back();
        for (const auto& state : states) {
            if (!(state.dwEventState & SCARD_STATE_CHANGED))
                continue;
            const std::string name = state.szReader;
            auto reader = std::find_if(
                known.readers.begin(), known.readers.end(), [&](const ReaderStatus& r) { return r.name == name; });
            if (reader == known.readers.end())
                continue;
            const DWORD previous = known.eventStates[name];
            const DWORD now = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            known.eventStates[name] = now;
            const SlotStatus before = reader->status;
            reader->status = statusOf(state);
            reportChange(listener, name, before, previous, reader->status, now);
        }
    }
    // Stopping can leave the loop with the context still open.
    if (haveContext)
        dropContext();
}
