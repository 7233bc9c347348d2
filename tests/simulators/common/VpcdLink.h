#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The card side of a vpcd virtual reader: a simulated card connects to the reader's loopback
// port and answers the reader's power, ATR and APDU requests. Shared by the simulated cards.
class VirtualCard {
public:
    virtual ~VirtualCard() = default;
    virtual std::vector<uint8_t> atr() = 0;
    virtual void powerOn() { }
    virtual void powerOff() { }
    virtual void reset()
    {
        powerOff();
        powerOn();
    }
    virtual std::vector<uint8_t> transmit(const std::vector<uint8_t>& apdu) = 0;
};

class VpcdLink {
public:
    // Connects to 127.0.0.1:port, retrying for up to connectTimeoutMs while the reader starts.
    VpcdLink(uint16_t port, int connectTimeoutMs = 5000);
    ~VpcdLink();

    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Serves the reader until it disconnects or stop() is called; false on a socket error.
    bool serve(VirtualCard& card);

    // Ends serve() from another thread; closing the link removes the card.
    void stop();

    // Ends every link's connecting and serving for good, at any moment: safe in a signal handler,
    // so a simulator ends on SIGTERM whether or not it has reached its reader yet.
    static void requestStop();
    static bool stopRequested();

private:
    bool readExact(uint8_t* out, size_t length);
    bool sendFrame(const std::vector<uint8_t>& payload);

    int m_fd = -1;
};
