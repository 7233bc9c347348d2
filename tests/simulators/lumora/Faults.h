#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Faults injected into the key's answers, to exercise a client's edge cases. Each fault hits one
// answer: the Nth answer (counting every answer but those to CTAPHID INIT and card SELECT) after
// the fault was planned; an INIT fault hits the Nth INIT answer instead, a SELECT fault the Nth
// card SELECT. Besides, a second host
// may be switched on: another program's traffic on its own channel, interleaved with ours.
namespace lumora {

enum class FaultKind {
    DropPacket, // the last report of the answer is lost
    ReorderPackets, // the last two reports of the answer swap places
    ShortReport, // the answer's first report is cut to 6 bytes
    ErrorAnswer, // a CTAPHID ERROR replaces the answer: ARG the code, default 7F (other)
    UnknownKeepalive, // a keep-alive with an unknown status precedes the answer
    RepeatInit, // the answer's first report is sent twice
    SlowAnswer, // the answer is held back for ARG milliseconds
    EndlessMoreData, // card: the answer announces more data (61xx) on every GET RESPONSE
    InitError, // USB: a CTAPHID ERROR on the broadcast channel refuses INIT: ARG the code, default 06
    SelectError, // card: SELECT of the FIDO applet answers the status word ARG, default 6A 82
    SelectVersion, // card: SELECT of the FIDO applet answers the text ARG with 90 00
};

struct Fault {
    FaultKind kind = FaultKind::DropPacket;
    int argument = 0;
    std::string text; // ARG as written
    unsigned at = 1;
};

// Parses KIND[:ARG][@N], for example "slow-answer:3000@2" or "select-version:FIDO_2_1".
std::optional<Fault> parseFault(const std::string& text);

class FaultPlan {
public:
    void add(Fault fault);
    // Called once per answer; the fault planned for this answer, if any.
    std::optional<Fault> next();
    // Called once per INIT answer; the INIT fault planned for it, if any.
    std::optional<Fault> nextInit();
    // Called once per card SELECT; the SELECT fault planned for it, if any.
    std::optional<Fault> nextSelect();

    void setSecondHost(bool on) { m_secondHost = on; }
    bool secondHost() const { return m_secondHost; }

private:
    enum Counter { Answers, Inits, Selects, CounterCount };
    static Counter counterOf(FaultKind kind);
    std::optional<Fault> take(Counter counter);

    std::mutex m_mutex;
    std::vector<Fault> m_faults;
    unsigned m_counts[CounterCount] = {};
    std::atomic<bool> m_secondHost{false};
};

} // namespace lumora
