#pragma once

#include "ControlChannel.h"
#include "CtapHid.h"
#include "SimulatedKey.h"

#include <csignal>
#include <memory>

// The USB front end: CTAPHID reports as 64-byte datagrams over loopback UDP. The key receives
// on 127.0.0.1:reportPort and sends every report to 127.0.0.1:answerPort.
//
// Arrival and removal. A key is "plugged in" from the start. With an event port, the key sends
// the datagram "plug <reportPort>" to 127.0.0.1:eventPort when it becomes present (at start
// and on every re-plug) and "unplug <reportPort>" when it is pulled. While unplugged it drops
// every report, so a platform may also probe for it with CTAPHID INIT. A plug is a power-up:
// channels are gone and the reset window opens again. A platform that knows nothing of the
// event port sees a key that is present from the start.
//
// With --hid-fd the reports travel instead over an inherited packet socket (for example one end
// of a SOCK_SEQPACKET socket pair), one report per message in both directions, as a hidraw
// descriptor carries them. There "unplug" shuts the socket down, which the platform sees as
// the device going away; such a key cannot be plugged in again.
//
// Control datagrams (see ControlChannel) add "unplug", "plug", "replug" (unplug, 200 ms, plug)
// and "winked N" (ok when the key has answered N WINK requests) to the key's own commands.
namespace lumora {

class UdpFrontEnd {
public:
    UdpFrontEnd(SimulatedKey& key, const Options& options);
    ~UdpFrontEnd();

    bool open();
    int reportPort() const { return m_reportPort; }
    // Serves until stop becomes non-zero.
    void run(const volatile std::sig_atomic_t& stop, ControlChannel& control);

private:
    void plug();
    void unplug();
    void announce(const char* event);
    void sendReport(const Bytes& report);
    std::string handleControl(const std::string& command);

    SimulatedKey& m_key;
    const Options& m_options;
    int m_fd = -1;
    int m_reportPort = 0;
    bool m_plugged = true;
    bool m_inherited = false; // m_fd is the --hid-fd packet socket
    std::unique_ptr<CtapHid> m_hid;
};

} // namespace lumora
