/*
 * Keeps a table of handlers in step with the readers that the watcher reports. A list pass adds
 * and drops handlers under pcscLock, while a slot notification finds its handler in a second table
 * with its own mutex. The pass takes that mutex while holding pcscLock, so code holding the mutex
 * must not wait for pcscLock.
 */
#include "Communication/PcscMonitor.h"

#include "Platform/PcscLock.h"

#include <set>

PcscMonitor::PcscMonitor(CardAction cardAction, ReaderAction readerAction, std::shared_ptr<PcscBackend> backend)
    : m_backend(std::move(backend))
    , m_cardAction(std::move(cardAction))
    , m_readerAction(std::move(readerAction))
    , m_watcher(m_backend)
{
    // The tables are filled before the watcher starts, and the same snapshot is handed on, so both
    // begin from one state.
    ReaderWatcher::Snapshot initial = m_watcher.snapshot();
    slotNamesChanged(initial.readers);
    m_watcher.start(std::move(initial), *this);
}

PcscMonitor::~PcscMonitor()
{
    m_watcher.stop();
    // Declared ahead of the pcscLock guard, so these references are dropped after that lock is
    // released.
    std::map<std::string, std::shared_ptr<CardHandler>> leaving;
    {
        std::lock_guard observed(m_observedMutex);
        m_observed.clear();
    }
    std::lock_guard lock(pcscLock());
    leaving.swap(m_readers);
    for (auto& [name, handler] : leaving)
        handler->invalidate();
}

void PcscMonitor::readersChanged(const std::vector<ReaderStatus>& slots)
{
    slotNamesChanged(slots);
}

void PcscMonitor::slotNamesChanged(const std::vector<ReaderStatus>& slots)
{
    std::lock_guard lock(pcscLock());
    std::set<std::string> names;
    for (const auto& slot : slots) {
        if (!slot.name.empty())
            names.insert(slot.name);
    }

    bool changed = false;
    for (auto entry = m_readers.begin(); entry != m_readers.end();) {
        if (names.count(entry->first)) {
            ++entry;
            continue;
        }
        const std::shared_ptr<CardHandler> handler = entry->second;
        entry = m_readers.erase(entry);
        {
            std::lock_guard observed(m_observedMutex);
            m_observed.erase(handler->name());
        }
        // Discarded: invalidated once more, so its reader may be reported absent twice.
        handler->invalidate();
        changed = true;
    }

    // With A and B known and B and C listed, A was dropped above, B keeps its handler and C gets
    // one here. A repeated name is skipped once the first is in the table.
    for (const auto& slot : slots) {
        if (slot.name.empty() || m_readers.count(slot.name))
            continue;
        std::optional<SlotStatus> status;
        if (slot.status.state != SlotState::missing)
            status = slot.status;
        auto handler = std::make_shared<CardHandler>(m_backend, slot.name, status, m_cardAction);
        m_readers[slot.name] = handler;
        if (status) {
            std::lock_guard observed(m_observedMutex);
            m_observed[slot.name] = handler;
        }
        changed = true;
    }

    if (changed && m_readerAction)
        m_readerAction();
}

void PcscMonitor::slotChanged(const std::string& name, const SlotStatus& status)
{
    std::shared_ptr<CardHandler> handler;
    {
        std::lock_guard observed(m_observedMutex);
        const auto entry = m_observed.find(name);
        if (entry == m_observed.end())
            return;
        // The copy keeps the handler alive after the mutex is released; a missing slot still gets
        // this last notification.
        handler = entry->second;
        if (status.state == SlotState::missing)
            m_observed.erase(entry);
    }
    handler->slotStateChanged(status);
}
