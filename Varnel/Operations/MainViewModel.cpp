/*
 * Builds the view model's helpers, carries events and work to its queue, and takes all of it down
 * again. Callbacks from the USB and card side pass a gate first; device and card events then go to
 * the work queue, whose work reaches the main thread through the hop functions at the end.
 * Shutdown closes the gate before it drains the queue, and stops the USB thread before it clears
 * the callbacks that thread may use.
 */
#include "Operations/MainViewModel.h"

#include "Communication/AuthenToken.h"
#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Communication/PcscHelper.h"
#include "Communication/PcscMonitor.h"
#include "Operations/ThreadRules.h"
#include "Platform/HidBackendFactory.h"
#include "Platform/KeychainSecretStore.h"

#include <QCoreApplication>

MainViewModel::MainViewModel()
    : MainViewModel(Collaborators{})
{
}

// A collaborator left out of the argument is replaced by the real one; the operation observer may
// stay empty.
MainViewModel::MainViewModel(Collaborators given)
    : hidHelper(given.hidHelper ? given.hidHelper : &HidHelper::shared())
    , queue(std::make_unique<WorkQueue>("thread-safe-MainViewModel"))
    , appVersion(QCoreApplication::applicationVersion())
    , factoryPin(readFactoryPin())
    , secretStore(given.secretStore ? given.secretStore : std::make_shared<KeychainSecretStore>())
    , m_pcscBackend(given.pcscBackend ? given.pcscBackend : systemPcscBackend())
    , m_operationObserver(given.operationObserver)
{
    assertOnMainThread();
    enrollmentResultTask = std::make_unique<DebouncedTask>();
    enumeratePkiListTask = std::make_unique<DebouncedTask>();
    ctap2 = std::make_unique<Ctap2>();
    kyvPki = given.makePkiClient ? given.makePkiClient() : std::make_shared<NoTokenPkiClient>();
    // Keeps a reference into ctap2, which must therefore exist first.
    authenToken = std::make_unique<AuthenToken>(*ctap2);
    installCallbacks();
    // Callbacks take their own copy of the gate pointer and go through it before they touch this
    // object.
    pcscHelper = std::make_unique<PcscHelper>(
        [this, gate = m_gate](bool waiting) { gate->pass([&] { setWaitUserTouch(waiting); }); });
    pcscMonitor = std::make_unique<PcscMonitor>(
        [this, gate = m_gate](bool present, const std::string& reader) {
            gate->pass([&] {
                enqueue(ViewModelOperation::onCardEvent, [this, reader, present] { onCardEvent(reader, present); });
            });
        },
        [this, gate = m_gate] {
            gate->pass([&] { enqueue(ViewModelOperation::onPkiReaderChange, [this] { onPkiReaderChange(); }); });
        },
        m_pcscBackend);
    // Possible only now, as the client was made before the monitor existed.
    kyvPki->setPcscMonitor(pcscMonitor.get());
    navLists = buildNavLists();
    applySettings();
}

void MainViewModel::installCallbacks()
{
    hidHelper->setWaitUserInputAction(
        [this, gate = m_gate](bool waiting) { gate->pass([&] { setWaitUserTouch(waiting); }); });
    // The event is queued rather than handled on the thread that reports it.
    hidHelper->setMonitorCallback([this, gate = m_gate](const HidDeviceRef& device, uint64_t location, bool inserted) {
        gate->pass([&] {
            enqueue(ViewModelOperation::onHidDeviceEvent,
                [this, device, location, inserted] { onHidDeviceEvent(device, location, inserted); });
        });
    });
}

MainViewModel::~MainViewModel()
{
    shutdown();
}

void MainViewModel::shutdown()
{
    assertOnMainThread();
    // Lets the destructor follow an explicit shutdown without taking things down twice.
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_gate->close();
    *m_dropQueued = true;
    {
        std::lock_guard lock(m_usbMutex);
        // Set under the same lock that startUsbMonitoring takes, so a start that comes later finds
        // it and creates no thread.
        m_usbClosed = true;
    }
    // The queued work may still hop to the main thread, so the main loop keeps turning until the
    // last of it has run; then no work is left for the queue's end to wait for.
    // A key that waits for the user would hold the queue until it gives up: its wait is
    // cancelled, also one that begins while the queue drains (its touch prompt shows it).
    cancelFingerprintEnrollment();
    cancelKeyWait();
    auto drained = std::make_shared<std::atomic<bool>>(false);
    // Posted to the queue directly: post would have to pass the closed gate, and work from enqueue
    // is skipped by now, so the loop below would not end.
    queue->post([this, drained] {
        *drained = true;
        toMainAsync([] {}); // wakes the loop below
    });
    while (!drained->load()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Looked at after each round of events, since a wait for the user can begin while the
        // queue drains.
        if (waitUserTouch.get())
            cancelKeyWait();
    }
    queue.reset();
    {
        std::lock_guard lock(m_usbMutex);
        if (m_usbThread.joinable()) {
            m_usbThread.request_stop();
            m_usbThread.join();
        }
    }
    // The helper is not owned here and may outlive this object, so it must not keep callbacks that
    // point to it. The USB thread has been joined by now.
    hidHelper->setMonitorCallback(nullptr);
    hidHelper->setWaitUserInputAction(nullptr);
    otpPasswordTimer.reset();
    enrollmentResultTask->cancel();
    enumeratePkiListTask->cancel();
    pcscMonitor.reset();
}

void MainViewModel::startUsbMonitoring()
{
    assertOffMainThread();
    setBusy(true);
    {
        std::lock_guard lock(m_usbMutex);
        // A second call starts no second thread while the first one is still joinable.
        if (!m_usbClosed && !m_usbThread.joinable()) {
            m_usbThread = std::jthread(
                [helper = hidHelper](std::stop_token stop) { makeHidBackendFromEnvironment()->run(*helper, stop); });
        }
    }
    setBusy(false);
}

// The way in for the view model's own work: past the gate, then into the queue. The callbacks call
// enqueue themselves because they already stand inside the gate.
void MainViewModel::post(ViewModelOperation operation, std::function<void()> work)
{
    m_gate->pass([&] { enqueue(operation, std::move(work)); });
}

void MainViewModel::enqueue(ViewModelOperation operation, std::function<void()> work)
{
    noteOperation(operation);
    // The flag is read when the work's turn comes, not when it is posted. Work still waiting at
    // shutdown is thus skipped, while work that has begun runs to its end.
    queue->post([dropped = m_dropQueued, work = std::move(work)] {
        if (!*dropped)
            work();
    });
}

void MainViewModel::noteOperation(ViewModelOperation operation)
{
    if (m_operationObserver)
        m_operationObserver(operation);
}

void MainViewModel::announce(Property property)
{
    emit changed(property);
}

// Returns before the work has run, so the work must not capture the caller's locals by reference.
void MainViewModel::toMainAsync(std::function<void()> work)
{
    m_mainHop.async(std::move(work));
}

// The caller waits for the work, so its locals may be captured by reference.
void MainViewModel::toMainSync(const std::function<void()>& work)
{
    m_mainHop.sync(work);
}
