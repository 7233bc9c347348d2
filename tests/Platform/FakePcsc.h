#pragma once

// A scripted PC/SC service for what virtual readers cannot do: readers that come and go, a
// service that stops and starts again, cards that answer late. It keeps pcsc-lite's rules for
// status changes: a reader's event state carries a card event counter in its upper half, the
// PnP pseudo reader changes with the reader list, and SCardCancel wakes a waiting call.
#include "Platform/PcscBackend.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakePcsc : public PcscBackend {
public:
    using Card = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& apdu)>;

    void addReader(const std::string& name);
    void removeReader(const std::string& name);
    void insertCard(const std::string& reader, std::vector<uint8_t> atr, Card card = {});
    void removeCard(const std::string& reader);
    void setMute(const std::string& reader, bool mute);
    void setService(bool running);

    std::chrono::milliseconds connectDelay{0};
    std::chrono::milliseconds transmitDelay{0};

    int connects() const;
    int disconnects() const;
    int openConnections() const;
    std::vector<std::vector<uint8_t>> transmitted() const;
    // True once a status wait has been entered that already knew the current state of every
    // named reader and of the reader list: the waiting side has taken in all there is, and
    // whatever it does with it has been done.
    bool waiterUpToDate() const;

    LONG establishContext(SCARDCONTEXT& context) override;
    LONG releaseContext(SCARDCONTEXT context) override;
    LONG listReaders(SCARDCONTEXT context, std::vector<std::string>& names) override;
    LONG getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) override;
    LONG cancel(SCARDCONTEXT context) override;
    LONG connect(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE& card, DWORD& protocol) override;
    LONG beginTransaction(SCARDHANDLE card) override;
    LONG endTransaction(SCARDHANDLE card) override;
    LONG disconnect(SCARDHANDLE card) override;
    LONG transmit(
        SCARDHANDLE card, DWORD protocol, const std::vector<uint8_t>& command, std::vector<uint8_t>& answer) override;

private:
    struct Reader {
        std::string name;
        bool present = false;
        bool mute = false;
        std::vector<uint8_t> atr;
        DWORD events = 0;
        Card card;
    };
    DWORD stateOf(const std::string& name) const;
    bool contextValid(SCARDCONTEXT context) const;
    void changed();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Reader> m_readers;
    DWORD m_listGeneration = 1;
    bool m_running = true;
    SCARDCONTEXT m_nextContext = 1;
    std::set<SCARDCONTEXT> m_contexts;
    std::set<SCARDCONTEXT> m_cancelled;
    SCARDHANDLE m_nextHandle = 100;
    std::map<SCARDHANDLE, std::string> m_handles;
    int m_connects = 0;
    int m_disconnects = 0;
    std::vector<std::vector<uint8_t>> m_transmitted;
    std::map<std::string, DWORD> m_waiterStates; // the state each reader had in the last status wait
};
