#pragma once

#include "ControlChannel.h"
#include "SimulatedKey.h"
#include "VpcdLink.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

// The card front end: the key as a contactless card on a vpcd virtual reader. It answers SELECT
// of the FIDO applet with "FIDO_2_0", NFCCTAP_MSG (80 10) with command chaining, answers longer
// than 256 bytes in 61xx parts for GET RESPONSE (00 C0), the status update 91 00 (first byte
// 01 processing, 02 waiting for a touch) while a request runs, polled by NFCCTAP_GETRESPONSE
// (80 11), DESELECT (80 12 01 00), the vendor channel (80 40 00 00) and the NFC chip's APDUs.
// Any other command while a request runs cancels that request. With --apdu-log, each command's
// header (never its data, which may carry a PIN) and each power change is appended to a file.
//
// Control datagrams add "unplug" (the card leaves the reader), "plug" (it comes back), "replug"
// and "power-on-delay MS" (a slow chip: every later power-up, and so the reader's ATR request
// after it, is answered MS late; 0 ends it) to the key's own commands. Power from the reader is
// a power-up of the key.
namespace lumora {

class CardFrontEnd : public VirtualCard {
public:
    CardFrontEnd(SimulatedKey& key, const Options& options);
    ~CardFrontEnd() override;

    // Puts the card on the reader; false when the reader cannot be reached.
    bool insert();
    void remove();
    void run(const volatile std::sig_atomic_t& stop, ControlChannel& control);

    std::vector<uint8_t> atr() override;
    void powerOn() override;
    void powerOff() override;
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& apdu) override;

private:
    struct Command {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        size_t le = 256;
    };
    std::optional<Command> parse(const Bytes& apdu) const;
    Bytes respond(Command command);
    Bytes startCtap(const Bytes& request, bool mayDefer);
    Bytes pollCtap(bool block);
    Bytes deliver(Bytes data);
    Bytes nextChunk(size_t le);
    void abandonRequest();
    std::string handleControl(const std::string& command);
    void logLine(const std::string& line);

    SimulatedKey& m_key;
    const Options& m_options;
    std::unique_ptr<VpcdLink> m_link;
    std::thread m_linkThread;
    std::FILE* m_apduLog = nullptr;

    bool m_selected = false;
    Bytes m_chainData;
    uint8_t m_chainIns = 0;
    bool m_chaining = false;
    Bytes m_pendingAnswer; // what GET RESPONSE still has to hand out
    bool m_endlessMoreData = false;

    std::thread m_worker;
    std::atomic<bool> m_workerDone{false};
    std::atomic<bool> m_cancel{false};
    Bytes m_workerAnswer;
    std::atomic<int> m_powerOnDelayMs{0};
};

} // namespace lumora
