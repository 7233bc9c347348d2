/*
 * Turns a fault's text form into a Fault and hands planned faults out when their turn comes.
 * Ordinary answers, INIT answers and card SELECTs are counted separately, and the kind of a fault
 * decides which count it waits for. Planning turns the relative position into an absolute count;
 * each later call advances one counter and removes the fault that matches it. One mutex guards
 * both the counters and the list.
 */
#include "Faults.h"

#include <cstdlib>

namespace lumora {

std::optional<Fault> parseFault(const std::string& text)
{
    static const std::pair<const char*, FaultKind> kNames[] = {
        {"drop-packet", FaultKind::DropPacket},
        {"reorder", FaultKind::ReorderPackets},
        {"short-report", FaultKind::ShortReport},
        {"error-answer", FaultKind::ErrorAnswer},
        {"unknown-keepalive", FaultKind::UnknownKeepalive},
        {"repeat-init", FaultKind::RepeatInit},
        {"slow-answer", FaultKind::SlowAnswer},
        {"endless-61xx", FaultKind::EndlessMoreData},
        {"init-error", FaultKind::InitError},
        {"select-error", FaultKind::SelectError},
        {"select-version", FaultKind::SelectVersion},
    };
    std::string rest = text;
    Fault fault;
    // The position is cut off before the argument is read: "slow-answer:3000@2" first gives at 2,
    // then argument 3000 with text "3000", and leaves "slow-answer" to be matched.
    if (const auto at = rest.find('@'); at != std::string::npos) {
        const long n = std::strtol(rest.c_str() + at + 1, nullptr, 10);
        if (n < 1)
            return std::nullopt;
        fault.at = static_cast<unsigned>(n);
        rest.resize(at);
    }
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        // Decimal, or hexadecimal with 0x (error codes).
        fault.argument = static_cast<int>(std::strtol(rest.c_str() + colon + 1, nullptr, 0));
        fault.text = rest.substr(colon + 1);
        rest.resize(colon);
    }
    for (const auto& [name, kind] : kNames) {
        if (rest == name) {
            fault.kind = kind;
            // This kind answers with the text itself, so it is refused without one; the others may
            // leave the argument at 0.
            if (kind == FaultKind::SelectVersion && fault.text.empty())
                return std::nullopt;
            return fault;
        }
    }
    return std::nullopt;
}

FaultPlan::Counter FaultPlan::counterOf(FaultKind kind)
{
    if (kind == FaultKind::InitError)
        return Inits;
    if (kind == FaultKind::SelectError || kind == FaultKind::SelectVersion)
        return Selects;
    return Answers;
}

void FaultPlan::add(Fault fault)
{
    std::lock_guard lock(m_mutex);
    // With 5 answers already counted, a fault planned at 2 is stored as 7 and hits the second
    // answer from now.
    fault.at += m_counts[counterOf(fault.kind)];
    m_faults.push_back(fault);
}

std::optional<Fault> FaultPlan::next()
{
    return take(Answers);
}

std::optional<Fault> FaultPlan::nextInit()
{
    return take(Inits);
}

std::optional<Fault> FaultPlan::nextSelect()
{
    return take(Selects);
}

std::optional<Fault> FaultPlan::take(Counter counter)
{
    std::lock_guard lock(m_mutex);
    // Counting comes before the search, so the first answer is number 1, the lowest position
    // parseFault accepts.
    const unsigned count = ++m_counts[counter];
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (counterOf(it->kind) == counter && it->at == count) {
            const Fault fault = *it;
            m_faults.erase(it);
            return fault;
        }
    }
    return std::nullopt;
}

} // namespace lumora
