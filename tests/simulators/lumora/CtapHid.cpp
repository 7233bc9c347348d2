/*
 * Turns incoming reports into complete messages and answers into outgoing reports. onReport checks
 * length, channel and sequence, gathers longer messages in m_assembly and gives complete ones to
 * process, which answers at once or hands a CBOR request to the worker thread. Answers leave
 * through sendMessage, where a planned fault may change them, and then sendReports. tick does
 * whatever depends on time. While a request runs or its answer is held back, busy() keeps other
 * commands out, and finishWorker is the one place where a running request ends.
 */
#include "CtapHid.h"

#include "Crypto.h"
#include "CtapStatus.h"

#include <algorithm>

namespace lumora {

namespace {

constexpr size_t kReportSize = 64;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;
// 7609 bytes: the init packet has 64 - 7 = 57 bytes for data, and each of the 128 continuation
// packets, numbered 0 to 127, has 64 - 5 = 59.
constexpr size_t kMaxMessage = 57 + 128 * 59;
constexpr auto kMessageTimeout = std::chrono::milliseconds(500);
constexpr auto kKeepaliveInterval = std::chrono::milliseconds(100);
constexpr size_t kMaxChannels = 32;

// Every command has its top bit set. Byte 4 of a continuation packet holds a sequence number below
// 0x80 instead, and onReport tells the two kinds apart by that bit.
constexpr uint8_t kPing = 0x81;
constexpr uint8_t kMsg = 0x83;
constexpr uint8_t kLock = 0x84;
constexpr uint8_t kInit = 0x86;
constexpr uint8_t kWink = 0x88;
constexpr uint8_t kCbor = 0x90;
constexpr uint8_t kCancel = 0x91;
constexpr uint8_t kKeepalive = 0xBB;
constexpr uint8_t kError = 0xBF;
constexpr uint8_t kVendor = 0xC0;
constexpr uint8_t kChip = 0xC1;

constexpr uint8_t kCapabilityWink = 0x01;
constexpr uint8_t kCapabilityCbor = 0x04;

uint32_t readCid(const Bytes& report)
{
    return (uint32_t(report[0]) << 24) | (uint32_t(report[1]) << 16) | (uint32_t(report[2]) << 8) | report[3];
}

void writeCid(Bytes& report, uint32_t cid)
{
    report[0] = static_cast<uint8_t>(cid >> 24);
    report[1] = static_cast<uint8_t>(cid >> 16);
    report[2] = static_cast<uint8_t>(cid >> 8);
    report[3] = static_cast<uint8_t>(cid);
}

// One message as its init packet and continuation packets.
std::vector<Bytes> messageReports(uint32_t cid, uint8_t command, const Bytes& data)
{
    // A 100-byte message becomes an init packet with 57 bytes and continuation 0 with the other
    // 43, both padded with zeros. An empty message still makes one report. The length field is
    // big-endian and covers the whole message, not the packet.
    std::vector<Bytes> reports;
    Bytes report(kReportSize, 0);
    writeCid(report, cid);
    report[4] = command;
    report[5] = static_cast<uint8_t>(data.size() >> 8);
    report[6] = static_cast<uint8_t>(data.size());
    size_t offset = std::min<size_t>(data.size(), 57);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(offset), report.begin() + 7);
    reports.push_back(report);
    for (uint8_t seq = 0; offset < data.size() && seq < 0x80; ++seq) {
        Bytes next(kReportSize, 0);
        writeCid(next, cid);
        next[4] = seq;
        const size_t chunk = std::min<size_t>(data.size() - offset, 59);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(offset),
            data.begin() + static_cast<std::ptrdiff_t>(offset + chunk), next.begin() + 5);
        offset += chunk;
        reports.push_back(std::move(next));
    }
    return reports;
}

Bytes keepaliveReport(uint32_t cid, uint8_t keepaliveStatus)
{
    Bytes keepalive(kReportSize, 0);
    writeCid(keepalive, cid);
    // Byte 5, the high half of the length, stays 0, so the length is 1 and the status byte is the
    // whole payload.
    keepalive[4] = kKeepalive;
    keepalive[6] = 1;
    keepalive[7] = keepaliveStatus;
    return keepalive;
}

// Another program's traffic woven into one of our messages, report by report: its INIT answer
// (another nonce) on the broadcast channel, a keep-alive waiting for its touch and a two-report
// answer on its own channel.
std::vector<Bytes> withSecondHost(const std::vector<Bytes>& ours, uint32_t foreignCid)
{
    Bytes initAnswer = crypto::randomBytes(8);
    initAnswer.insert(initAnswer.end(),
        {static_cast<uint8_t>(foreignCid >> 24), static_cast<uint8_t>(foreignCid >> 16),
            static_cast<uint8_t>(foreignCid >> 8), static_cast<uint8_t>(foreignCid), 2, 1, 4, 0, 5});
    std::vector<Bytes> foreign = messageReports(kBroadcast, kInit, initAnswer);
    foreign.push_back(keepaliveReport(foreignCid, 2));
    // 80 bytes are more than the 57 of an init packet, which makes this answer two reports long
    // and the foreign traffic four reports in all.
    Bytes cborAnswer(80, 0xA0);
    cborAnswer[0] = status::kOk;
    for (Bytes& report : messageReports(foreignCid, kCbor, cborAnswer))
        foreign.push_back(std::move(report));
    std::vector<Bytes> woven;
    // The foreign report goes first at each index, and both sides keep their own order. One report
    // of ours comes out as foreign, ours, foreign, foreign, foreign.
    for (size_t i = 0; i < std::max(ours.size(), foreign.size()); ++i) {
        if (i < foreign.size())
            woven.push_back(foreign[i]);
        if (i < ours.size())
            woven.push_back(ours[i]);
    }
    return woven;
}

} // namespace

CtapHid::CtapHid(
    Authenticator& authenticator, VendorChannel& vendor, UserPresence& presence, FaultPlan& faults, SendReport send)
    : m_authenticator(authenticator)
    , m_vendor(vendor)
    , m_presence(presence)
    , m_faults(faults)
    , m_send(std::move(send))
    , m_worker([this] { serveRequests(); })
{
}

// A running request is abandoned first, then the worker is told to quit. m_state has to be free
// again before the join, because the worker may still be waiting for it in deliverFromWorker.
CtapHid::~CtapHid()
{
    {
        std::lock_guard state(m_state);
        finishWorker(false);
    }
    {
        std::lock_guard lock(m_workerMutex);
        m_workerQuit = true;
    }
    m_workerWake.notify_all();
    m_worker.join();
}

void CtapHid::serveRequests()
{
    std::unique_lock lock(m_workerMutex);
    for (;;) {
        m_workerWake.wait(lock, [this] { return m_workerQuit || m_request; });
        if (m_workerQuit)
            return;
        Bytes request = std::move(*m_request);
        m_request.reset();
        // The number is copied under the lock because process may count a newer request by the
        // time this one is delivered.
        const uint64_t number = m_requestNumber;
        // The mutex is not held while the request is handled, which can last as long as a touch
        // takes, nor while the answer is delivered, since that takes m_state.
        lock.unlock();
        Bytes answer = m_authenticator.handle(request, m_cancel);
        crypto::wipe(request);
        lock.lock();
        m_workerAnswer = std::move(answer);
        m_workerDone = true;
        lock.unlock();
        m_workerWake.notify_all(); // whoever abandons the request waits for this
        deliverFromWorker(number);
        lock.lock();
    }
}

// Suppose request 5 is abandoned and request 6 has started before the worker gets m_state: the
// numbers differ and 6 is left alone. If tick delivered the answer first, m_requestRunning is
// already false.
void CtapHid::deliverFromWorker(uint64_t request)
{
    std::lock_guard state(m_state);
    // An abandoned request (resynchronised, key unplugged) has been finished already.
    if (m_requestRunning && m_requestNumber == request && m_workerDone)
        finishWorker(true);
}

// The running request goes first, so this call blocks until the worker has finished with it. Its
// answer and any delayed one are dropped unsent.
void CtapHid::disconnect()
{
    std::lock_guard state(m_state);
    finishWorker(false);
    m_delayed.reset();
    m_channels.clear();
    m_assembly = Assembly{};
}

void CtapHid::finishWorker(bool deliver)
{
    if (!m_requestRunning)
        return;
    // The flag is set before the wait below so that a request still waiting for a touch has a
    // reason to stop.
    if (!deliver)
        m_cancel = true;
    Bytes answer;
    {
        // The caller holds m_state during this wait. That cannot deadlock, because the worker sets
        // m_workerDone without needing m_state and asks for it only afterwards.
        std::unique_lock lock(m_workerMutex);
        m_workerWake.wait(lock, [this] { return m_workerDone.load(); });
        answer = std::move(m_workerAnswer);
        m_workerAnswer.clear();
    }
    // The flags are cleared before sending. If a slow-answer fault then fills m_delayed, busy()
    // stays true through that alone.
    m_requestRunning = false;
    m_workerDone = false;
    m_cancel = false;
    if (deliver)
        sendMessage(m_busyCid, kCbor, answer);
    crypto::wipe(answer);
}

// Errors do not count as answers, so they never use up a planned fault.
void CtapHid::sendError(uint32_t cid, uint8_t code)
{
    sendMessage(cid, kError, Bytes{code}, false);
}

void CtapHid::sendMessage(uint32_t cid, uint8_t command, const Bytes& data, bool countsAsAnswer)
{
    std::vector<Bytes> reports = messageReports(cid, command, data);

    const auto fault = countsAsAnswer ? m_faults.next() : std::nullopt;
    if (fault) {
        switch (fault->kind) {
        // Takes the last report; an answer of a single report vanishes altogether.
        case FaultKind::DropPacket:
            reports.pop_back();
            break;
        // Needs at least two reports. With exactly two, the continuation packet arrives before its
        // init packet.
        case FaultKind::ReorderPackets:
            if (reports.size() >= 2)
                std::swap(reports[reports.size() - 1], reports[reports.size() - 2]);
            break;
        // Six bytes leave the channel, the command and the high length byte.
        case FaultKind::ShortReport:
            reports.front().resize(6);
            break;
        case FaultKind::ErrorAnswer:
            reports = messageReports(
                cid, kError, Bytes{static_cast<uint8_t>(fault->argument > 0 ? fault->argument : status::kOther)});
            break;
        case FaultKind::UnknownKeepalive:
            m_send(keepaliveReport(cid, 0x07));
            break;
        case FaultKind::RepeatInit:
            reports.insert(reports.begin(), reports.front());
            break;
        // A CBOR answer is parked for tick to send, because sleeping here would hold m_state and
        // stop the keep-alives. Other commands get none, so for them the calling thread just
        // sleeps. An argument of 0 or less means 1000 ms.
        case FaultKind::SlowAnswer: {
            const auto delay = std::chrono::milliseconds(fault->argument > 0 ? fault->argument : 1000);
            if (command == kCbor) {
                // A key that takes its time keeps saying so: keep-alives "processing" until then.
                m_busyCid = cid;
                m_delayed = DelayedAnswer{std::move(reports), std::chrono::steady_clock::now() + delay};
                return;
            }
            std::this_thread::sleep_for(delay);
            break;
        }
        case FaultKind::EndlessMoreData:
        case FaultKind::InitError:
        case FaultKind::SelectError:
        case FaultKind::SelectVersion:
            break;
        }
    }
    sendReports(reports);
}

void CtapHid::sendReports(const std::vector<Bytes>& reports)
{
    for (const Bytes& r : m_faults.secondHost() ? withSecondHost(reports, m_foreignCid) : reports)
        m_send(r);
}

bool CtapHid::knownChannel(uint32_t cid) const
{
    return std::find(m_channels.begin(), m_channels.end(), cid) != m_channels.end();
}

// On the broadcast channel this allocates a new channel; on any other it confirms the one given. A
// planned refusal comes first, so a refused INIT allocates nothing.
void CtapHid::answerInit(uint32_t cid, const Bytes& nonce)
{
    if (const auto refused = m_faults.nextInit()) {
        sendError(cid, static_cast<uint8_t>(refused->argument > 0 ? refused->argument : status::kChannelBusy));
        return;
    }
    uint32_t channel = cid;
    if (cid == kBroadcast) {
        // Draws again on 0 and the broadcast number, which are reserved, and on a number already
        // in use, which would make two hosts share a channel.
        do {
            const Bytes random = crypto::randomBytes(4);
            channel = readCid(random);
        } while (channel == 0 || channel == kBroadcast || knownChannel(channel));
        // Platforms that never come back would fill the table: the oldest channel makes room.
        if (m_channels.size() >= kMaxChannels)
            m_channels.pop_front();
        m_channels.push_back(channel);
    }
    // The answer is 17 bytes: the 8-byte nonce, by which a host knows its own answer on the shared
    // broadcast channel, 4 bytes of channel and 5 more, the last being the capabilities 0x01 |
    // 0x04 = 0x05.
    Bytes answer = nonce;
    answer.insert(answer.end(),
        {static_cast<uint8_t>(channel >> 24), static_cast<uint8_t>(channel >> 16), static_cast<uint8_t>(channel >> 8),
            static_cast<uint8_t>(channel)});
    answer.insert(answer.end(), {2, 1, 4, 0, kCapabilityWink | kCapabilityCbor});
    sendMessage(cid, kInit, answer, false);
}

void CtapHid::onReport(const Bytes& report)
{
    std::lock_guard state(m_state);
    if (report.size() < 5)
        return; // not even a channel and a command byte: nobody to answer
    const uint32_t cid = readCid(report);
    const bool known = cid == kBroadcast || knownChannel(cid);
    // A report of the wrong size gets an error only on a known channel or the broadcast one;
    // otherwise it is dropped.
    if (report.size() != kReportSize) {
        if (known)
            sendError(cid, status::kInvalidLength);
        return;
    }
    if (cid == 0) {
        sendError(cid, status::kInvalidChannel);
        return;
    }
    const uint8_t type = report[4];
    const bool initPacket = (type & 0x80) != 0;

    // While busy, INIT is still served, so a new host can get a channel without disturbing the
    // request. Other commands are told the channel is busy, and continuation packets are dropped
    // without an answer.
    if (busy()) {
        if (initPacket && type == kInit) {
            const size_t length = (size_t(report[5]) << 8) | report[6];
            // The old request must be finished before the INIT is answered, or its answer could
            // follow on the channel that was just resynchronised.
            if (cid == m_busyCid) {
                finishWorker(false); // a resynchronisation abandons the running request
                m_delayed.reset();
            }
            if (length == 8)
                answerInit(cid, Bytes(report.begin() + 7, report.begin() + 15));
            else
                sendError(cid, status::kInvalidLength);
        } else if (cid == m_busyCid && type == kCancel) {
            // Only sets the flag. The request still ends in the normal way, and its answer is sent
            // by the worker or tick.
            m_cancel = true;
        } else if (initPacket) {
            sendError(cid, status::kChannelBusy);
        }
        return;
    }

    if (!initPacket) {
        if (!m_assembly.active)
            return; // a stray continuation packet is ignored
        if (cid != m_assembly.cid) {
            sendError(cid, status::kChannelBusy);
            return;
        }
        if (type != m_assembly.nextSeq) {
            m_assembly.active = false;
            sendError(cid, status::kInvalidSeq);
            return;
        }
        ++m_assembly.nextSeq;
        // The last packet is padded, so only the missing bytes are taken: of a 100-byte message 57
        // are there already and 43 of the 59 are used.
        const size_t chunk = std::min<size_t>(m_assembly.length - m_assembly.data.size(), 59);
        m_assembly.data.insert(
            m_assembly.data.end(), report.begin() + 5, report.begin() + 5 + static_cast<std::ptrdiff_t>(chunk));
        m_assembly.lastPacket = std::chrono::steady_clock::now();
        if (m_assembly.data.size() == m_assembly.length) {
            m_assembly.active = false;
            process(m_assembly.cid, m_assembly.command, m_assembly.data);
        }
        return;
    }

    // During assembly another channel's INIT passes through and leaves the message intact, while
    // an INIT on the same channel drops it. Any other command is refused, and on the same channel
    // it also ends the assembly.
    if (m_assembly.active) {
        if (cid != m_assembly.cid && type != kInit) {
            sendError(cid, status::kChannelBusy);
            return;
        }
        if (cid == m_assembly.cid && type != kInit) {
            m_assembly.active = false;
            sendError(cid, status::kInvalidSeq);
            return;
        }
        if (cid == m_assembly.cid)
            m_assembly.active = false;
    }
    if (!known || (cid == kBroadcast && type != kInit)) {
        sendError(cid, status::kInvalidChannel);
        return;
    }
    if (type == kCancel)
        return; // nothing runs: nothing to cancel
    const size_t length = (size_t(report[5]) << 8) | report[6];
    if (length > kMaxMessage) {
        sendError(cid, status::kInvalidLength);
        return;
    }
    // Up to 57 bytes are complete here and processed at once. With 58, the message waits in
    // m_assembly for one continuation packet, starting at sequence 0.
    Bytes data(report.begin() + 7, report.begin() + 7 + static_cast<std::ptrdiff_t>(std::min<size_t>(length, 57)));
    if (data.size() == length) {
        process(cid, type, data);
        return;
    }
    m_assembly = Assembly{true, cid, type, length, 0, std::move(data), std::chrono::steady_clock::now()};
}

void CtapHid::process(uint32_t cid, uint8_t command, const Bytes& data)
{
    switch (command) {
    case kInit:
        if (data.size() != 8)
            sendError(cid, status::kInvalidLength);
        else
            answerInit(cid, data);
        return;
    case kPing:
        sendMessage(cid, kPing, data);
        return;
    case kWink:
        ++m_winks;
        sendMessage(cid, kWink, {});
        return;
    // An APDU header has four bytes: shorter data gets the status word 67 00, all else 6D 00.
    case kMsg:
        // No U2F application behind the message channel: every APDU is refused.
        sendMessage(cid, kMsg, data.size() < 4 ? Bytes{0x67, 0x00} : Bytes{0x6D, 0x00});
        return;
    case kVendor:
    case kChip:
        // Another maker's key knows neither command.
        if (m_vendor.refusesAll())
            sendError(cid, status::kInvalidCommand);
        else if (command == kVendor)
            sendMessage(cid, kVendor, m_vendor.handle(data));
        else
            sendMessage(cid, kChip, m_vendor.chipApdu(data));
        return;
    case kCbor:
        if (data.empty()) {
            sendError(cid, status::kInvalidLength);
            return;
        }
        // All of this has to be set before the request is published. If m_workerDone were reset
        // afterwards, a quick worker's true could be lost and finishWorker would wait for ever.
        m_busyCid = cid;
        m_cancel = false;
        m_workerDone = false;
        m_lastKeepalive = std::chrono::steady_clock::now();
        m_requestRunning = true;
        {
            std::lock_guard lock(m_workerMutex);
            m_request = data;
            ++m_requestNumber;
        }
        // Waking one thread is enough: the other place that waits on this condition is
        // finishWorker, which needs m_state, and that is held here.
        m_workerWake.notify_one();
        return;
    case kLock:
    default:
        sendError(cid, status::kInvalidCommand);
        return;
    }
}

void CtapHid::tick()
{
    std::lock_guard state(m_state);
    const auto now = std::chrono::steady_clock::now();
    // The answer is moved out and m_delayed emptied before sending, so busy() is false below and
    // no keep-alive follows the finished answer.
    if (m_delayed && now >= m_delayed->due) {
        const std::vector<Bytes> reports = std::move(m_delayed->reports);
        m_delayed.reset();
        sendReports(reports);
    }
    if (busy()) {
        // The worker may have finished but not yet got m_state; whichever of the two comes first
        // delivers, and the other finds nothing running.
        if (m_workerDone) {
            finishWorker(true);
        } else if (now - m_lastKeepalive >= kKeepaliveInterval) {
            m_lastKeepalive = now;
            m_send(keepaliveReport(m_busyCid, m_presence.waiting() ? 2 : 1));
        }
    }
    // The second host's request waits for its touch the whole time.
    if (m_faults.secondHost() && now - m_lastForeignKeepalive >= kKeepaliveInterval) {
        m_lastForeignKeepalive = now;
        m_send(keepaliveReport(m_foreignCid, 2));
    }
    // The limit runs from the last packet, not from the first, so a long message may take more
    // than 500 ms in all as long as no gap does.
    if (m_assembly.active && now - m_assembly.lastPacket > kMessageTimeout) {
        m_assembly.active = false;
        sendError(m_assembly.cid, status::kTimeout);
    }
}

} // namespace lumora
