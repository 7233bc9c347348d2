/*
 * Runs a piece of work against one key over HID or NFC: the transport is opened, lent to the
 * shared Ctap2 object, and taken away again when the work returns. The kind of device decides the
 * path. The NFC path must first connect the card and select the applet, and gives up when the
 * connection is not answered in time. Since Ctap2 is shared, its per-key settings can be saved and
 * restored around work on another key.
 */
#include "Operations/CommandSession.h"

#include "Communication/Ctap2.h"
#include "Communication/HidHelper.h"
#include "Communication/PcscHelper.h"
#include "Communication/PcscMonitor.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"
#include "Platform/DeadlineSemaphore.h"

#include <mutex>

AttachedTransport::AttachedTransport(Ctap2& ctap2, HidHelper* hid)
    : m_ctap2(ctap2)
{
    // The other transport is cleared first, so Ctap2 holds one at most.
    m_ctap2.pcscHelper = nullptr;
    m_ctap2.hidHelper = hid;
}

AttachedTransport::AttachedTransport(Ctap2& ctap2, PcscHelper* pcsc)
    : m_ctap2(ctap2)
{
    m_ctap2.hidHelper = nullptr;
    m_ctap2.pcscHelper = pcsc;
}

AttachedTransport::~AttachedTransport()
{
    m_ctap2.hidHelper = nullptr;
    m_ctap2.pcscHelper = nullptr;
}

// The settings are taken here, so construct this before anything that moves Ctap2 to another key.
SavedCtap2Key::SavedCtap2Key(Ctap2& ctap2)
    : m_ctap2(ctap2)
    , m_settings(ctap2.keySettings())
{
}

SavedCtap2Key::~SavedCtap2Key()
{
    m_ctap2.applyKeySettings(m_settings);
}

namespace {

// What the card-connect completion tells the session; shared with the completion, which may
// come after the session stopped waiting. Such a completion ends the card session it opened.
struct ConnectWait {
    std::mutex mutex;
    DeadlineSemaphore signalled;
    bool connected = false; // under mutex
    bool abandoned = false; // under mutex
};

std::shared_ptr<CardHandler> findReader(const PcscMonitor& monitor, const std::string& reader)
{
    // Returns a share of the handler, which keeps it alive after the caller lets go of the readers
    // lock.
    const auto entry = monitor.readers().find(reader);
    return entry == monitor.readers().end() ? nullptr : entry->second;
}

} // namespace

IoReturn MainViewModel::withNfcSession(const std::string& reader, const SessionBody& body)
{
    assertOffMainThread();
    IoReturn result = kIOReturnError;
    if (!pcscHelper || !pcscMonitor)
        return result;
    std::shared_ptr<CardHandler> handler;
    {
        const auto lookup = lockReaders();
        handler = findReader(*pcscMonitor, reader);
    }
    if (!handler)
        return result;

    auto wait = std::make_shared<ConnectWait>();
    const auto session = lockReaders();
    // The handler also ends a session that opens after its own limit; marking the wait abandoned
    // covers a completion that comes between that limit and the moment the wait gives up.
    handler->connect([wait, weakHandler = std::weak_ptr<CardHandler>(handler)](bool connected) {
        {
            const std::lock_guard lock(wait->mutex);
            if (!wait->abandoned) {
                wait->connected = connected;
                wait->signalled.signal();
                return;
            }
        }
        // The weak pointer keeps the callback from owning the handler that holds it; a failed
        // connection leaves nothing to end.
        if (const auto late = weakHandler.lock(); late && connected)
            late->disconnect();
    });
    bool connected = false;
    const bool answered = wait->signalled.wait(kNfcConnectWait);
    {
        // Both flags change hands under one lock, so a late connection is ended by one side: a
        // completion before this point is seen in connected, one after it sees abandoned and
        // disconnects itself.
        const std::lock_guard lock(wait->mutex);
        wait->abandoned = !answered;
        connected = wait->connected;
    }
    if (!answered) {
        if (connected) // the completion came just after the wait gave up
            handler->disconnect();
        return result;
    }

    std::shared_ptr<SmartCard> card;
    {
        const auto again = lockReaders();
        // The reader is looked up again because it may have gone during the wait; card then stays
        // null.
        if (const auto current = findReader(*pcscMonitor, reader))
            card = current->activeCard();
    }
    pcscHelper->setActiveCard(card);
    // Without a successful select the body never runs and kIOReturnError is returned.
    if (pcscHelper->sendCmdSelect() == kIOReturnSuccess) {
        {
            const AttachedTransport attached(*ctap2, pcscHelper.get());
            m_nfcExchange = true;
            result = body();
            m_nfcExchange = false;
        }
        pcscHelper->transmit(pcscHelper->NFCCTAP_DESELECT);
    }
    pcscHelper->setActiveCard(nullptr);
    if (connected)
        handler->disconnect();
    return result;
}

IoReturn MainViewModel::runNfcSession(const std::string& reader, const SessionBody& body)
{
    return withNfcSession(reader, body);
}

IoReturn MainViewModel::withHidSession(const HidDeviceRef& device, const SessionBody& body)
{
    assertOffMainThread();
    hidHelper->setDevice(device);
    const AttachedTransport attached(*ctap2, hidHelper);
    // The channel is noted before the body runs, together with the flag that marks a HID exchange.
    m_exchangeCid = ctap2->cid;
    m_hidExchange = true;
    const IoReturn result = body();
    m_hidExchange = false;
    return result;
}

IoReturn MainViewModel::withSession(const Device& device, const SessionBody& body)
{
    if (device.isHid())
        return withHidSession(device.hid(), body);
    return withNfcSession(device.readerName().toStdString(), body);
}

std::optional<IoReturn> MainViewModel::withSelectedKey(const SessionBody& body)
{
    // An empty result means that no key is selected, which callers can tell from a failed session.
    if (!currentDevicePath.get())
        return std::nullopt;
    return withSession(*currentDevicePath.get(), body);
}

DeviceItemRef MainViewModel::deviceItemOrDefault() const
{
    const DeviceItemRef& selected = selectedDeviceItem();
    return selected ? selected : std::make_shared<DeviceItem>();
}
