#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Faults injected into the key's answers, to exercise a client's edge cases. Each fault hits one
// answer: the Nth answer (counting every answer but those to CTAPHID INIT and card SELECT) after
// the fault was planned.
namespace lumora {

enum class FaultKind {
    DropPacket, // the last report of the answer is lost
    ReorderPackets, // the last two reports of the answer swap places
    ShortReport, // the answer's first report is cut to 6 bytes
    ErrorAnswer, // a CTAPHID ERROR (other) replaces the answer
    UnknownKeepalive, // a keep-alive with an unknown status precedes the answer
    RepeatInit, // the answer's first report is sent twice
    SlowAnswer, // the answer is held back for ARG milliseconds
    EndlessMoreData, // card: the answer announces more data (61xx) on every GET RESPONSE
};

struct Fault {
    FaultKind kind = FaultKind::DropPacket;
    int argument = 0;
    unsigned at = 1;
};

// Parses KIND[:ARG][@N], for example "slow-answer:3000@2".
std::optional<Fault> parseFault(const std::string& text);

class FaultPlan {
public:
    void add(Fault fault);
    // Called once per answer; the fault planned for this answer, if any.
    std::optional<Fault> next();

private:
    std::mutex m_mutex;
    std::vector<Fault> m_faults;
    unsigned m_answers = 0;
};

} // namespace lumora
