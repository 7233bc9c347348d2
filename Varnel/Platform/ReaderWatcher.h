#pragma once

#include "Platform/PcscBackend.h"
#include "Platform/SmartCardSlot.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Watches the machine's smart-card readers on a thread of its own, with a PC/SC context of its
// own: the reader list through the PnP notification reader and every reader's slot state. It
// never takes a lock of the card code while it waits for the service, and it starts over when
// the service goes away (every reader then counts as gone).
class ReaderWatcher {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // The set of reader names changed; every reader with its current status, in list order.
        virtual void readersChanged(const std::vector<ReaderStatus>& readers) = 0;
        // One reader's slot changed its state or its card.
        virtual void slotChanged(const std::string& name, const SlotStatus& status) = 0;
    };

    // What the watcher knows of the readers; the starting point of its thread.
    struct Snapshot {
        std::vector<ReaderStatus> readers;
        std::map<std::string, DWORD> eventStates;
    };

    explicit ReaderWatcher(std::shared_ptr<PcscBackend> backend);
    // Stops the thread (see stop).
    ~ReaderWatcher();

    ReaderWatcher(const ReaderWatcher&) = delete;
    ReaderWatcher& operator=(const ReaderWatcher&) = delete;

    // The readers and their states now, read on the calling thread with a context made for the
    // purpose; no readers when the service cannot be reached.
    Snapshot snapshot();

    // Starts the thread, which reports to the listener every change after `known`.
    void start(Snapshot known, Listener& listener);

    // Wakes the thread with SCardCancel and waits for it to end. Never call it from the listener.
    void stop();

private:
    void run(Snapshot known, Listener& listener);
    // Reads the current status of the named readers; false when the service is lost.
    LONG readStates(SCARDCONTEXT context, const std::vector<std::string>& names, Snapshot& into);
    void forget(Snapshot& known, Listener& listener);
    static void reportChange(Listener& listener, const std::string& name, const SlotStatus& before, DWORD eventsBefore,
        const SlotStatus& now, DWORD eventsNow);
    // Sleeps up to the pause; false once stopping.
    bool pause(std::chrono::milliseconds pause);

    std::shared_ptr<PcscBackend> m_backend;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    SCARDCONTEXT m_context = 0; // the thread's context, for SCardCancel
    bool m_hasContext = false;
    std::thread m_thread;
};
