/*
 * Turns the reader's APDUs into calls on the simulated key and cuts the answers into parts a card
 * can send. Two threads sit beside the one that runs the control loop: the link thread serves the
 * reader, and a worker runs one CTAP request at a time so that status updates can go out
 * meanwhile. A command passes from transmit() through parse() and chaining to respond(), and its
 * answer through deliver() to nextChunk(), which later GET RESPONSE commands call again. The
 * worker hands over through m_workerAnswer, which is read only after m_workerDone is set and the
 * thread is joined.
 */
#include "CardFrontEnd.h"

#include "Crypto.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

const Bytes kSuccess{0x90, 0x00};
const Bytes kWrongLength{0x67, 0x00};
const Bytes kConditionsNotSatisfied{0x69, 0x85};
const Bytes kFileNotFound{0x6A, 0x82};
const Bytes kUnknownInstruction{0x6D, 0x00};
const Bytes kUnknownClass{0x6E, 0x00};
const Bytes kFidoAid{0xA0, 0x00, 0x00, 0x06, 0x47, 0x2F, 0x00, 0x01};
constexpr auto kStatusUpdateWait = std::chrono::milliseconds(100);
constexpr size_t kMaxChainedData = 7609; // no command of the key is longer

Bytes withStatus(Bytes data, const Bytes& status)
{
    data.insert(data.end(), status.begin(), status.end());
    return data;
}

} // namespace

// Keeps references to both arguments, so they must outlive the card. If the log cannot be opened,
// m_apduLog stays null and logLine() does nothing.
CardFrontEnd::CardFrontEnd(SimulatedKey& key, const Options& options)
    : m_key(key)
    , m_options(options)
{
    if (!options.apduLog.empty())
        m_apduLog = std::fopen(options.apduLog.c_str(), "a");
}

CardFrontEnd::~CardFrontEnd()
{
    remove();
    if (m_apduLog)
        std::fclose(m_apduLog);
}

void CardFrontEnd::logLine(const std::string& line)
{
    if (!m_apduLog)
        return;
    std::fputs(line.c_str(), m_apduLog);
    std::fputc('\n', m_apduLog);
    std::fflush(m_apduLog);
}

// A card already on the reader counts as success. On failure m_link is cleared again, so a later
// "plug" makes a fresh attempt.
bool CardFrontEnd::insert()
{
    if (m_link)
        return true;
    m_link = std::make_unique<VpcdLink>(static_cast<uint16_t>(m_options.vpcdPort));
    if (!m_link->connected()) {
        m_link.reset();
        return false;
    }
    m_linkThread = std::thread([this] { m_link->serve(*this); });
    return true;
}

// The order matters. The link thread uses m_link and the request state, so it is stopped and
// joined before either is touched. The worker uses the key, so abandonRequest() joins it before
// the key is told of the removal.
void CardFrontEnd::remove()
{
    if (!m_link)
        return;
    m_link->stop();
    m_linkThread.join();
    m_link.reset();
    abandonRequest();
    m_selected = false;
    m_key.removed();
}

std::string CardFrontEnd::handleControl(const std::string& command)
{
    if (command == "unplug") {
        remove();
        return "ok";
    }
    if (command == "plug")
        return insert() ? "ok" : "error: the reader cannot be reached";
    if (command == "replug") {
        remove();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return insert() ? "ok" : "error: the reader cannot be reached";
    }
    if (command.rfind("power-on-delay ", 0) == 0) {
        char* end = nullptr;
        const char* digits = command.c_str() + std::strlen("power-on-delay ");
        const long delay = std::strtol(digits, &end, 10);
        // Rejects a missing number, trailing characters such as "50x", and values outside 0 to
        // 60000 ms.
        if (end == digits || *end != '\0' || delay < 0 || delay > 60000)
            return "error: power-on-delay MS";
        m_powerOnDelayMs = static_cast<int>(delay);
        return "ok";
    }
    return m_key.control(command);
}

// Waits at most about 20 ms per round, so a set stop flag is noticed soon even when no datagram
// arrives. Each round then answers all the datagrams that are queued.
void CardFrontEnd::run(const volatile std::sig_atomic_t& stop, ControlChannel& control)
{
    pollfd fd{control.fd(), POLLIN, 0};
    while (!stop) {
        if (control.fd() >= 0)
            ::poll(&fd, 1, 20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (auto command = control.receive())
            control.reply(handleControl(*command));
    }
}

// A configured ATR is returned as it stands. Otherwise one is built from the vendor's historical
// bytes; with none of them it is 3B 80 80 01 and the check byte 01.
std::vector<uint8_t> CardFrontEnd::atr()
{
    if (!m_options.atr.empty())
        return m_options.atr;
    Bytes historical = m_key.vendor().historicalBytes();
    // The low four bits of the second ATR byte hold the count, so 15 is the most it can express.
    historical.resize(std::min<size_t>(historical.size(), 15));
    Bytes atr{0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    // The check byte is the XOR of everything after the initial 3B, hence the start at index 1.
    uint8_t check = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        check ^= atr[i];
    atr.push_back(check);
    return atr;
}

void CardFrontEnd::powerOn()
{
    // The link answers nothing meanwhile: the reader's ATR request waits out the delay.
    if (const int delay = m_powerOnDelayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    logLine("power-on");
    // Joins a running worker before powerUp(), so no request is using the key while it restarts.
    // Selection and half-collected chains do not survive a power change either.
    abandonRequest();
    m_selected = false;
    m_chaining = false;
    m_key.powerUp();
}

void CardFrontEnd::powerOff()
{
    logLine("power-off");
    abandonRequest();
    m_selected = false;
    m_chaining = false;
}

// Cancels the running request, waits for it to return and wipes both its answer and any parts
// still unsent. m_cancel is cleared only after the join, or the worker could miss it. Without a
// worker it just clears the state.
void CardFrontEnd::abandonRequest()
{
    if (m_worker.joinable()) {
        m_cancel = true;
        m_worker.join();
    }
    m_cancel = false;
    m_workerDone = false;
    crypto::wipe(m_workerAnswer);
    crypto::wipe(m_pendingAnswer);
    m_endlessMoreData = false;
}

// Gives nullopt when the length bytes do not match the size. For example, 80 10 00 00 03 with
// three data bytes and a final 00 is 9 bytes, 6 + 3, so le is 256. A short Le of 0 means 256,
// hence le is never 0 and nextChunk() always moves forward.
std::optional<CardFrontEnd::Command> CardFrontEnd::parse(const Bytes& apdu) const
{
    if (apdu.size() < 4)
        return std::nullopt;
    Command command{apdu[0], apdu[1], apdu[2], apdu[3], {}, 256};
    if (apdu.size() == 4)
        return command;
    if (apdu.size() == 5) {
        command.le = apdu[4] ? apdu[4] : 256;
        return command;
    }
    if (apdu[4] == 0 && apdu.size() >= 7) { // extended length
        const size_t lc = (size_t(apdu[5]) << 8) | apdu[6];
        // The two optional Le bytes are allowed for in the length but not read.
        if (apdu.size() != 7 + lc && apdu.size() != 9 + lc)
            return std::nullopt;
        command.data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
        command.le = 65536;
        return command;
    }
    const size_t lc = apdu[4];
    if (apdu.size() != 5 + lc && apdu.size() != 6 + lc)
        return std::nullopt;
    command.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (apdu.size() == 6 + lc)
        command.le = apdu.back() ? apdu.back() : 256;
    return command;
}

std::vector<uint8_t> CardFrontEnd::transmit(const std::vector<uint8_t>& apdu)
{
    if (m_apduLog && apdu.size() >= 4) {
        char header[12];
        std::snprintf(header, sizeof header, "%02X%02X%02X%02X", apdu[0], apdu[1], apdu[2], apdu[3]);
        logLine(header);
    }
    auto command = parse(apdu);
    if (!command)
        return kWrongLength;
    const bool isPoll = command->cla == 0x80 && command->ins == 0x11;
    const bool isGetResponse = command->cla == 0x00 && command->ins == 0xC0;
    // Also catches a worker that has finished but was never polled: its answer is wiped.
    // startCtap() relies on this, because assigning to a std::thread that is still joinable ends
    // the program.
    if (!isPoll && !isGetResponse && m_worker.joinable())
        abandonRequest(); // the platform gave up waiting: the request is cancelled
    if (isGetResponse)
        return nextChunk(command->le);
    // A new command makes the unsent rest of the previous answer unavailable. A poll is exempt,
    // since it continues a request rather than starting one.
    if (!isPoll) {
        crypto::wipe(m_pendingAnswer);
        m_endlessMoreData = false;
    }

    // Command chaining: collect the blocks, answer each with 90 00.
    if (command->cla & 0x10) {
        // A block with another instruction starts a new chain and drops the old one.
        if (m_chaining && m_chainIns != command->ins) {
            m_chaining = false;
            m_chainData.clear();
        }
        m_chaining = true;
        m_chainIns = command->ins;
        m_chainData.insert(m_chainData.end(), command->data.begin(), command->data.end());
        if (m_chainData.size() > kMaxChainedData) {
            m_chaining = false;
            m_chainData.clear();
            return kWrongLength;
        }
        return kSuccess;
    }
    // The block without the chaining bit ends the chain. With the same instruction, the collected
    // data goes in front of its own; with a different one, the collected data is dropped and the
    // command runs alone.
    if (m_chaining) {
        if (m_chainIns == command->ins)
            command->data.insert(command->data.begin(), m_chainData.begin(), m_chainData.end());
        m_chaining = false;
        m_chainData.clear();
    }
    return respond(std::move(*command));
}

Bytes CardFrontEnd::respond(Command command)
{
    if (command.cla == 0x00 && command.ins == 0xA4) {
        if (command.p1 != 0x04 || command.data != kFidoAid) {
            m_selected = false;
            return kFileNotFound;
        }
        if (const auto fault = m_key.faults().nextSelect()) {
            m_selected = false;
            if (fault->kind == FaultKind::SelectVersion)
                return withStatus(Bytes(fault->text.begin(), fault->text.end()), kSuccess);
            // Without a scripted argument the fault answers 6A 82. The shift and the cast split
            // the number into its two status bytes.
            const int status = fault->argument > 0 ? fault->argument : 0x6A82;
            return {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
        }
        m_selected = true;
        return withStatus(Bytes{'F', 'I', 'D', 'O', '_', '2', '_', '0'}, kSuccess);
    }
    if (command.cla == 0x80 && (command.ins == 0x33 || command.ins == 0xF1 || command.ins == 0xF2)) {
        // The NFC chip answers whatever applet is selected.
        Bytes apdu{command.cla, command.ins, command.p1, command.p2};
        // Rebuilds the short form that parse() took apart: a length and data, or else one Le byte
        // in which 256 is written as 0.
        if (!command.data.empty()) {
            apdu.push_back(static_cast<uint8_t>(command.data.size()));
            apdu.insert(apdu.end(), command.data.begin(), command.data.end());
        } else {
            apdu.push_back(static_cast<uint8_t>(command.le == 256 ? 0 : command.le));
        }
        return deliver(m_key.vendor().chipApdu(apdu));
    }
    if (command.cla == 0x80 && command.ins == 0x12) {
        // Only the applet is deselected. The chip commands above still work, while CTAP and vendor
        // commands need a new SELECT.
        m_selected = false;
        return kSuccess;
    }
    if (command.cla == 0x80 && (command.ins == 0x10 || command.ins == 0x11 || command.ins == 0x40)) {
        if (!m_selected)
            return kConditionsNotSatisfied;
        if (command.ins == 0x40)
            return deliver(m_key.vendor().handle(command.data));
        if (command.ins == 0x10)
            return startCtap(command.data, command.p1 == 0x80);
        return pollCtap(false);
    }
    return command.cla == 0x00 || command.cla == 0x80 ? kUnknownInstruction : kUnknownClass;
}

// A platform that sets P1 to 80 accepts status updates; otherwise the call blocks until the
// request is finished. The lambda copies the request because the worker can outlive this call.
Bytes CardFrontEnd::startCtap(const Bytes& request, bool mayDefer)
{
    if (request.empty())
        return kWrongLength;
    m_cancel = false;
    m_workerDone = false;
    m_worker = std::thread([this, request] {
        m_workerAnswer = m_key.authenticator().handle(request, m_cancel);
        m_workerDone = true;
    });
    return pollCtap(!mayDefer);
}

Bytes CardFrontEnd::pollCtap(bool block)
{
    if (!m_worker.joinable())
        return kConditionsNotSatisfied;
    const auto deadline = std::chrono::steady_clock::now() + kStatusUpdateWait;
    while (!m_workerDone && (block || std::chrono::steady_clock::now() < deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Sent directly instead of through deliver(), so a status update uses up no scripted fault.
    // The worker keeps running for the next poll.
    if (!m_workerDone)
        return {static_cast<uint8_t>(m_key.presence().waiting() ? 0x02 : 0x01), 0x91, 0x00};
    m_worker.join();
    m_workerDone = false;
    Bytes answer = withStatus(std::move(m_workerAnswer), kSuccess);
    m_workerAnswer.clear();
    return deliver(std::move(answer));
}

// Takes one scripted fault, if there is any, for each finished answer. An ErrorAnswer discards the
// data, while the other kinds still let the first part go out.
Bytes CardFrontEnd::deliver(Bytes data)
{
    if (const auto fault = m_key.faults().next()) {
        switch (fault->kind) {
        case FaultKind::ErrorAnswer:
            return {0x6F, 0x00};
        case FaultKind::SlowAnswer:
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->argument > 0 ? fault->argument : 1000));
            break;
        case FaultKind::EndlessMoreData:
            m_endlessMoreData = true;
            break;
        default:
            break; // the report-level faults have no meaning on a card
        }
    }
    crypto::wipe(m_pendingAnswer);
    m_pendingAnswer = std::move(data);
    return nextChunk(256);
}

// The data part of 600 bytes goes out as 256 bytes with 61 00, since 344 are left and 00 means 256
// or more, then 256 with 61 58 for the last 88, then those 88 with the key's own status word.
Bytes CardFrontEnd::nextChunk(size_t le)
{
    // With the endless fault, 16 zero bytes and 61 10 follow for as long as the platform keeps
    // asking.
    if (m_pendingAnswer.size() < 2) {
        if (m_endlessMoreData)
            return withStatus(Bytes(16, 0), {0x61, 0x10});
        return kConditionsNotSatisfied;
    }
    // The key's answer carries its own status word at the end; only the data part is cut up.
    const size_t dataLength = m_pendingAnswer.size() - 2;
    if (dataLength <= le) {
        Bytes out = std::move(m_pendingAnswer);
        m_pendingAnswer.clear();
        // Cuts off the real status word and announces 16 more bytes, so the platform never sees
        // the end of the answer.
        if (m_endlessMoreData) {
            out.resize(dataLength);
            return withStatus(std::move(out), {0x61, 0x10});
        }
        return out;
    }
    Bytes chunk(m_pendingAnswer.begin(), m_pendingAnswer.begin() + static_cast<std::ptrdiff_t>(le));
    m_pendingAnswer.erase(m_pendingAnswer.begin(), m_pendingAnswer.begin() + static_cast<std::ptrdiff_t>(le));
    const size_t left = m_pendingAnswer.size() - 2;
    return withStatus(std::move(chunk), {0x61, static_cast<uint8_t>(left >= 256 ? 0 : left)});
}

} // namespace lumora
