#include "Communication/HidHelper.h"

#include "Communication/CtapStatus.h"
#include "Communication/Diagnostics.h"
#include "Platform/HidBackendFactory.h"
#include "Platform/SecretBytes.h"

#include <thread>

HidHelper& HidHelper::shared()
{
    static HidHelper instance;
    return instance;
}

void HidHelper::initUsb()
{
    auto backend = makeHidBackendFromEnvironment();
    std::stop_source never;
    backend->run(*this, never.get_token());
    // A back end that cannot run (no udev, no socket) leaves the thread idle rather than ended,
    // as the thread is expected to serve for the life of the process.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

void HidHelper::setResponseTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_queue);
    m_responseTimeout = timeout;
}

void HidHelper::setDevice(HidDeviceRef device)
{
    std::lock_guard lock(m_queue);
    m_device = std::move(device);
}

HidDeviceRef HidHelper::device() const
{
    std::lock_guard lock(m_queue);
    return m_device;
}

void HidHelper::setWaitUserInputAction(UserInputAction action)
{
    std::lock_guard lock(m_callbacks);
    m_waitUserInputAction = std::move(action);
}

HidHelper::UserInputAction HidHelper::userInputAction() const
{
    std::lock_guard lock(m_callbacks);
    return m_waitUserInputAction;
}

void HidHelper::setMonitorCallback(MonitorCallback callback)
{
    std::lock_guard lock(m_callbacks);
    m_monitorCallback = std::move(callback);
}

IoReturn HidHelper::writeLocked(const HidDeviceRef& device, const uint8_t* report, size_t size)
{
    if (size > kHidReportSize) {
        printDiagnostic("output data too large for USB report");
        return kIOReturnOverrun;
    }
    return device->writeReport(report, size);
}

IoReturn HidHelper::setOutputReport(const Bytes& report)
{
    std::lock_guard lock(m_queue);
    if (!m_device)
        return kIOReturnNoDevice;
    return writeLocked(m_device, report.data(), report.size());
}

std::pair<Bytes, IoReturn> HidHelper::sendCmd(uint32_t cid, CTAPHID cmd, const Bytes& data)
{
    HidDeviceRef target = device();
    if (!target)
        return {{}, kIOReturnNoDevice};
    // Checked before anything is written, so a refused message leaves no packets on the key.
    auto reports = buildCtapHidReports(cid, commandByte(cmd), data);
    if (!reports)
        return {{}, kIOReturnOverrun};
    // Packets can carry PINs and OTP secrets in clear: wiped once written, on every path.
    const struct WipeReports {
        std::vector<HidReport>& reports;
        ~WipeReports()
        {
            for (HidReport& report : reports)
                wipeMemory(report.data(), report.size());
        }
    } wipeReports{*reports};
    std::unique_lock lock(m_queue);
    // A CANCEL sent while another request waits leaves the awaited command and the wait alone.
    // Any other request starts receiving before its first packet leaves, so that no answer,
    // however quick, can arrive before anyone awaits it.
    if (cmd != CTAPHID::CANCEL) {
        m_cmdByte = commandByte(cmd);
        startReceiving(cid, target, cmd == CTAPHID::INIT ? data : Bytes{});
    }
    for (const HidReport& report : *reports) {
        const IoReturn result = writeLocked(target, report.data(), report.size());
        if (result != kIOReturnSuccess) {
            if (cmd != CTAPHID::CANCEL)
                stopReceiving();
            lock.unlock();
            printDiagnostic("sendCmd: failed, error = " + ioReturnText(result));
            return {{}, result};
        }
    }
    if (cmd == CTAPHID::CANCEL)
        return {{}, kIOReturnSuccess};
    return awaitResponse(lock);
}

std::pair<Bytes, IoReturn> HidHelper::receiveResponse(uint32_t cid)
{
    std::unique_lock lock(m_queue);
    startReceiving(cid, m_device);
    return awaitResponse(lock);
}

void HidHelper::setCancelFlag(const std::atomic<bool>* cancelled)
{
    std::lock_guard lock(m_queue);
    m_cancelFlag = cancelled;
}

void HidHelper::startReceiving(uint32_t cid, const HidDeviceRef& device, const Bytes& initNonce)
{
    m_receiver.start(cid, m_cmdByte, initNonce);
    m_signals = 0;
    m_waitingOn = device;
    m_waitingCid = cid;
    m_cancelSent = false;
    m_requestEnded = !m_waitingOn || m_waitingOn->removed();
}

void HidHelper::stopReceiving()
{
    m_receiver.stop();
    m_waitingOn.reset();
    m_waitUserInput = false;
}

std::pair<Bytes, IoReturn> HidHelper::awaitResponse(std::unique_lock<std::mutex>& lock)
{
    bool timedOut = false;
    while (m_receiver.state() != ReceiveState::done) {
        // A key that leaves ends any wait at once: it will not answer.
        const auto woken = [this] { return m_signals > 0 || m_requestEnded; };
        if (waitForever) {
            m_wake.wait(lock, woken);
        } else if (!m_wake.wait_for(lock, m_responseTimeout, woken)) {
            timedOut = true;
            break;
        }
        if (m_signals == 0) {
            // Woken only because the key left: ends as a timed-out request.
            timedOut = true;
            break;
        }
        --m_signals;
    }
    // A key still there answers a request that timed out later, and that answer must not pass for
    // the next request's. INIT answers carry their nonce and need no such care.
    if (timedOut && !m_requestEnded && m_receiver.state() == ReceiveState::start
        && m_cmdByte != commandByte(CTAPHID::INIT))
        m_lateAnswers.expect(m_waitingOn, m_waitingCid, m_cmdByte);
    const std::optional<uint8_t> error = timedOut ? std::nullopt : m_receiver.errorCode();
    Bytes answer = timedOut || error ? Bytes{} : m_receiver.variables().bytes;
    const bool waitedForUser = m_waitUserInput;
    stopReceiving();
    lock.unlock();

    if (timedOut && !waitedForUser)
        printDiagnostic("receiveResponse: timeout");
    if (error)
        printDiagnostic("CTAPHID error: " + ctapStatusName(static_cast<CTAPHID_ERROR_CODE>(*error)));
    if (waitedForUser && !disableAction) {
        std::lock_guard order(m_actionOrder);
        if (const UserInputAction action = userInputAction())
            action(false);
    }
    // The key's ERROR answer gives its own code; any other woken end is a success whatever the
    // state machine recorded, and the callers judge the bytes.
    if (error)
        return {{}, ctapHidErrorResult(*error)};
    return {std::move(answer), timedOut ? kIOReturnError : kIOReturnSuccess};
}

void HidHelper::inputReport(const HidDeviceRef& device, const uint8_t* report, size_t length)
{
    std::unique_lock lock(m_queue);
    if (m_lateAnswers.isLate(device, report, length))
        return; // the answer of a request that timed out
    if (!m_waitingOn || device != m_waitingOn)
        return; // nobody awaits this key's reports: drained and dropped
    const ReportOutcome outcome = m_receiver.handleInputReport(report, length);
    if (outcome.unknownKeepalive)
        printDiagnostic("Unknown status");
    if (outcome.keepalive && m_cancelFlag && *m_cancelFlag && !m_cancelSent) {
        m_cancelSent = true;
        const auto cancel = buildCtapHidReports(m_waitingCid, commandByte(CTAPHID::CANCEL), {});
        if (writeLocked(m_waitingOn, cancel->front().data(), cancel->front().size()) != kIOReturnSuccess)
            printDiagnostic("sendCmd: CANCEL failed");
    }
    bool askUser = false;
    if (outcome.userPresence && !m_waitUserInput) {
        m_waitUserInput = true;
        askUser = !disableAction;
    }
    if (outcome.signal)
        ++m_signals;
    const bool wake = outcome.signal;
    if (!askUser) {
        // Woken after the lock is released, so the waiter does not wake only to block on it.
        lock.unlock();
        if (wake)
            m_wake.notify_all();
        return;
    }
    // Taken before the state machine is released, so the request's closing call (false) can
    // never overtake this one.
    std::lock_guard order(m_actionOrder);
    lock.unlock();
    if (wake)
        m_wake.notify_all();
    if (const UserInputAction action = userInputAction())
        action(true);
}

void HidHelper::deviceArrived(const HidDeviceRef& device)
{
    MonitorCallback callback;
    {
        std::lock_guard callbacks(m_callbacks);
        callback = m_monitorCallback;
    }
    if (!callback) {
        setDevice(device);
        return;
    }
    callback(device, device->locationId(), true);
}

void HidHelper::deviceRemoved(const HidDeviceRef& device)
{
    device->markRemoved();
    {
        std::lock_guard lock(m_queue);
        m_lateAnswers.forget(device);
        // Only the key of the running request matters; another key leaving changes nothing here.
        if (device == m_waitingOn) {
            m_requestEnded = true;
            m_wake.notify_all();
        }
    }
    MonitorCallback callback;
    {
        std::lock_guard callbacks(m_callbacks);
        callback = m_monitorCallback;
    }
    if (callback)
        callback(device, device->locationId(), false);
}
