#pragma once

#include "Communication/CardHandler.h"
#include "Platform/PcscBackend.h"
#include "Platform/ReaderWatcher.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Follows the machine's smart-card readers and keeps one CardHandler per reader. The first pass
// over the readers runs on the constructing thread, so readers and cards present at start are
// reported like later arrivals; later passes and every slot notification come from the reader
// watcher's thread.
class PcscMonitor : private ReaderWatcher::Listener {
public:
    using CardAction = CardHandler::CardAction;
    using ReaderAction = std::function<void()>;

    PcscMonitor(
        CardAction cardAction, ReaderAction readerAction, std::shared_ptr<PcscBackend> backend = systemPcscBackend());
    // Stops watching, then empties the table under pcscLock; each handler leaving it is
    // invalidated once more.
    ~PcscMonitor() override;

    PcscMonitor(const PcscMonitor&) = delete;
    PcscMonitor& operator=(const PcscMonitor&) = delete;

    // One handler per reader name. Read it only while holding pcscLock.
    const std::map<std::string, std::shared_ptr<CardHandler>>& readers() const { return m_readers; }

private:
    // The reader-list pass.
    void slotNamesChanged(const std::vector<ReaderStatus>& slots);
    void readersChanged(const std::vector<ReaderStatus>& slots) override;
    void slotChanged(const std::string& name, const SlotStatus& status) override;

    const std::shared_ptr<PcscBackend> m_backend;
    const CardAction m_cardAction;
    const ReaderAction m_readerAction;
    std::map<std::string, std::shared_ptr<CardHandler>> m_readers; // under pcscLock

    // The handlers that still observe their slot, for slot notifications, which must not wait
    // for pcscLock (an NFC session holds it while the user is asked for a touch).
    std::mutex m_observedMutex;
    std::map<std::string, std::shared_ptr<CardHandler>> m_observed;

    ReaderWatcher m_watcher;
};
