#include "Communication/CtapHid.h"

#include "Communication/CtapStatus.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kKeepaliveByte = commandByte(CTAPHID::KEEPALIVE);
constexpr uint8_t kErrorByte = commandByte(CTAPHID::ERROR);
constexpr uint8_t kStatusProcessing = 1;
constexpr uint8_t kStatusUserPresenceNeeded = 2;

void writeCid(HidReport& report, uint32_t cid)
{
    report[0] = static_cast<uint8_t>(cid >> 24);
    report[1] = static_cast<uint8_t>(cid >> 16);
    report[2] = static_cast<uint8_t>(cid >> 8);
    report[3] = static_cast<uint8_t>(cid);
}

} // namespace

std::optional<std::vector<HidReport>> buildCtapHidReports(uint32_t cid, uint8_t cmdByte, const Bytes& data)
{
    if (data.size() > kMaxCtapHidMessage)
        return std::nullopt;
    // The packets are written where they stay, all allocated at once: a vector that grows, or a
    // packet built elsewhere and copied in, leaves copies of the data that nobody wipes.
    size_t continuations = 0;
    if (data.size() > kInitPayloadSize)
        continuations = (data.size() - kInitPayloadSize + kContPayloadSize - 1) / kContPayloadSize;
    std::vector<HidReport> reports(1 + continuations, HidReport{});
    HidReport& init = reports.front();
    writeCid(init, cid);
    init[4] = cmdByte;
    init[5] = static_cast<uint8_t>(data.size() >> 8);
    init[6] = static_cast<uint8_t>(data.size());
    size_t used = std::min(data.size(), kInitPayloadSize);
    std::copy_n(data.begin(), used, init.begin() + kInitPayloadOffset);
    for (size_t seq = 0; seq < continuations; ++seq) {
        HidReport& cont = reports[1 + seq];
        writeCid(cont, cid);
        cont[4] = static_cast<uint8_t>(seq);
        const size_t n = std::min(data.size() - used, kContPayloadSize);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(used), n, cont.begin() + kContPayloadOffset);
        used += n;
    }
    return reports;
}

IoReturn ctapHidErrorResult(uint8_t errorCode)
{
    switch (static_cast<CTAPHID_ERROR_CODE>(errorCode)) {
    case CTAPHID_ERROR_CODE::CTAP1_ERR_CHANNEL_BUSY:
        return kIOReturnBusy;
    case CTAPHID_ERROR_CODE::CTAP1_ERR_INVALID_COMMAND:
        return kIOReturnUnsupported;
    case CTAPHID_ERROR_CODE::CTAP1_ERR_INVALID_CHANNEL:
        return kIOReturnNotOpen;
    default:
        return kIOReturnError;
    }
}

void CtapHidReceiver::start(uint32_t cid, uint8_t awaitedCmdByte, const Bytes& initNonce)
{
    m_rv = ReceiveVariables{};
    m_rv.cid = cid;
    m_awaitedCmdByte = awaitedCmdByte;
    m_initNonce = awaitedCmdByte == commandByte(CTAPHID::INIT) ? initNonce : Bytes{};
    m_errorCode.reset();
    m_state = ReceiveState::start;
}

bool CtapHidReceiver::foreignInitAnswer(const uint8_t* report, int available) const
{
    if (m_initNonce.empty() || m_state != ReceiveState::start)
        return false;
    const auto end = kInitPayloadOffset + m_initNonce.size();
    return available < static_cast<int>(end)
        || !std::equal(m_initNonce.begin(), m_initNonce.end(), report + kInitPayloadOffset);
}

ReportOutcome CtapHidReceiver::endWithError()
{
    m_rv.result = kIOReturnError;
    m_state = ReceiveState::done;
    return ReportOutcome{.signal = true};
}

ReportOutcome CtapHidReceiver::handleInputReport(const uint8_t* report, size_t length)
{
    ReportOutcome outcome;
    // Nothing is taken outside a request, nor once its answer is complete and awaits collection.
    if (m_state == ReceiveState::idle || m_state == ReceiveState::done)
        return outcome;
    const int available = static_cast<int>(std::min(length, kHidReportSize));
    if (available < m_rv.pos)
        return endWithError();

    m_rv.currCid = readCid(report);
    if (m_rv.currCid != m_rv.cid)
        return outcome; // another channel's traffic: another program talks to the key

    const uint8_t command = report[4];
    if (command == kKeepaliveByte) {
        if (available <= static_cast<int>(kInitPayloadOffset))
            return endWithError();
        const uint8_t status = report[kInitPayloadOffset];
        if (status == kStatusProcessing)
            return ReportOutcome{.keepalive = true}; // does not restart the deadline
        if (status == kStatusUserPresenceNeeded)
            return ReportOutcome{.signal = true, .userPresence = true, .keepalive = true};
        outcome = endWithError();
        outcome.unknownKeepalive = true;
        return outcome;
    }

    if (command == kErrorByte) {
        // The key refused the request (busy, unknown command or channel): it ends at once.
        m_errorCode = available > static_cast<int>(kInitPayloadOffset) && (report[5] != 0 || report[6] != 0)
            ? report[kInitPayloadOffset]
            : static_cast<uint8_t>(CTAPHID_ERROR_CODE::CTAP2_ERR_OTHER);
        m_rv.result = kIOReturnError;
        m_state = ReceiveState::done;
        return ReportOutcome{.signal = true};
    }

    if (command == m_awaitedCmdByte) {
        if (foreignInitAnswer(report, available))
            return outcome; // another program's INIT answer on the broadcast channel
        if (available < static_cast<int>(kInitPayloadOffset))
            return endWithError(); // too short to hold its length
        // An init packet (re)starts the answer: whatever an earlier init packet began is dropped,
        // so a repeated init packet can never push the copy past the announced length.
        const int bcnt = (int{report[5]} << 8) | report[6];
        m_rv.seq = 0;
        m_rv.count = 0;
        m_rv.pos = static_cast<int>(kInitPayloadOffset);
        m_rv.bytes.assign(static_cast<size_t>(bcnt), 0);
        m_rv.remain = bcnt;
        if (bcnt == 0) {
            m_rv.result = kIOReturnError;
            m_state = ReceiveState::done;
        }
    } else if (command == m_rv.seq && m_state == ReceiveState::processing) {
        ++m_rv.seq;
    } else {
        return outcome;
    }

    if (m_rv.remain > 0) {
        const int offered = available - m_rv.pos;
        if (offered > 0) {
            const int n = std::min({m_rv.remain, offered, static_cast<int>(m_rv.bytes.size()) - m_rv.count});
            std::memcpy(m_rv.bytes.data() + m_rv.count, report + m_rv.pos, static_cast<size_t>(n));
            m_rv.count += n;
            m_rv.remain -= n;
        }
        if (m_rv.remain <= 0) {
            m_state = ReceiveState::done;
            outcome.signal = true;
        } else {
            m_rv.pos = static_cast<int>(kContPayloadOffset);
            m_state = ReceiveState::processing;
        }
        return outcome;
    }
    outcome.signal = m_state == ReceiveState::done;
    return outcome;
}
