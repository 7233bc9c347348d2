// Command sessions, identification and the device list on the simulated key, over loopback UDP
// and as a card on the private pcscd.
#include "Communication/Ctap2.h"
#include "Communication/PcscHelper.h"
#include "SimulatedKeys.h"
#include "ViewModelFixture.h"

#include <PCSC/winscard.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

// Found by argument lookup: KeySettings is in the global namespace.
inline void PrintTo(const KeySettings& key, std::ostream* out)
{
    *out << "cid " << std::hex << key.cid << " protocol " << static_cast<int>(key.pinProtocol) << " preview "
         << key.fido2Pre << " token " << key.pinUvAuthToken << " credMgmt "
         << static_cast<int>(key.credentialManagementCommand) << std::dec;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class KeysInViewModel : public SimulatedKeysTest {
protected:
    static size_t listed(MainViewModel& model) { return model.deviceList.get().size(); }

    // Ctap2's key values and whether it has a transport, read on the queue.
    static std::pair<KeySettings, bool> ctap2State(MainViewModel& model)
    {
        std::pair<KeySettings, bool> state{};
        EXPECT_TRUE(runOnQueue(model, [&] {
            const Ctap2& ctap2 = *model.ctap2;
            state = {ctap2.keySettings(), ctap2.hidHelper || ctap2.pcscHelper};
        }));
        return state;
    }

    // Ctap2 carries the listed key's values and no transport. The queue is read first, since the
    // work before it may re-read the key.
    static void expectCtap2On(MainViewModel& model, const DeviceItem& item)
    {
        const auto [key, attached] = ctap2State(model);
        EXPECT_EQ(key,
            (KeySettings{
                item.cid, item.pinProtocol, item.fido2Pre, item.pinUvAuthToken, item.credentialManagementCommand}));
        EXPECT_FALSE(attached);
    }

    // The simulated key as a card that logs the power changes and command headers it receives.
    struct LoggingCard {
        explicit LoggingCard(const std::string& name)
            : log(emptyLog(name))
            , card("lumora-plus2", {"--apdu-log", log})
        {
        }
        ~LoggingCard() { std::remove(log.c_str()); }

        static std::string emptyLog(const std::string& name)
        {
            const std::string path = testing::TempDir() + name + "-" + std::to_string(::getpid()) + ".log";
            std::remove(path.c_str());
            return path;
        }

        // The power changes, or else the command headers, in the order received.
        std::vector<std::string> lines(bool power) const
        {
            std::ifstream in(log);
            std::vector<std::string> found;
            for (std::string line; std::getline(in, line);)
                if ((line.rfind("power", 0) == 0) == power)
                    found.push_back(line);
            return found;
        }

        const std::string log;
        Card card;
    };

    // The card on the first reader is listed and the work that follows its arrival is done.
    static bool cardListed(MainViewModel& model)
    {
        return spinUntil([&] { return listed(model) == 1; }, 20s) && runOnQueue(model, [] {});
    }

    // Nobody holds a connection to the reader's card, as the service reports it. (A connection
    // attempt would wait as long as the holder keeps a transaction open.)
    // Eventually: the view model's own look at a card that arrived (identification, the token
    // library's enumeration) may hold it for a moment; a session that leaked holds it for good.
    static bool nobodyHoldsTheCard(const std::string& reader)
    {
        return spinUntil([&] { return nobodyHoldsTheCardNow(reader); }, 10s);
    }
    static bool nobodyHoldsTheCardNow(const std::string& reader)
    {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            return false;
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        const bool known = SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS;
        SCardReleaseContext(context);
        return known && (state.dwEventState & SCARD_STATE_PRESENT)
            && !(state.dwEventState & (SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE));
    }

    struct Outcome {
        IoReturn result = kIOReturnSuccess;
        bool bodyRan = false;
        bool bodyOnNfc = false;
        bool detached = false;
        Clock::duration took{};
    };

    // One NFC session on the reader `name` whose body reads the key's information over Ctap2 and
    // returns bodyResult.
    static Outcome nfcSession(MainViewModel& model, const std::string& name, IoReturn bodyResult)
    {
        Outcome outcome;
        EXPECT_TRUE(runOnQueue(model, [&] {
            const auto start = Clock::now();
            outcome.result = model.withNfcSession(name, [&] {
                outcome.bodyRan = true;
                outcome.bodyOnNfc = model.ctap2->pcscHelper && !model.ctap2->hidHelper
                    && model.ctap2->getInfo().second == kIOReturnSuccess;
                return bodyResult;
            });
            outcome.took = Clock::now() - start;
            outcome.detached = !model.ctap2->pcscHelper && !model.ctap2->hidHelper && !model.pcscHelper->activeCard();
        }));
        return outcome;
    }
};

TEST_F(KeysInViewModel, NfcSessionRunsTheBodyOnlyOnASelectedCardAndAlwaysDetaches)
{
    Card card("lumora-plus2");
    ASSERT_TRUE(waitForCard(true));
    const auto model = makeModel();
    const std::string reader = keytest::readerName();
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 1; }, 20s)) << "the card is identified on arrival";

    const auto session
        = [&](const std::string& name, IoReturn bodyResult) { return nfcSession(*model, name, bodyResult); };

    const Outcome unknown = session("no such reader", kIOReturnSuccess);
    EXPECT_EQ(unknown.result, kIOReturnError);
    EXPECT_FALSE(unknown.bodyRan);
    EXPECT_LT(unknown.took, 1s) << "no connect is tried";
    EXPECT_TRUE(unknown.detached);

    // The body's failure is the session's result; the card session still ends, so the next
    // session on the reader opens again.
    for (const IoReturn bodyResult : {kIOReturnIOError, kIOReturnSuccess}) {
        const Outcome ran = session(reader, bodyResult);
        EXPECT_EQ(ran.result, bodyResult);
        EXPECT_TRUE(ran.bodyRan);
        EXPECT_TRUE(ran.bodyOnNfc);
        EXPECT_TRUE(ran.detached);
    }

    ASSERT_TRUE(card.control("unplug"));
    ASSERT_TRUE(waitForCard(false));
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 0; }, 10s)) << "a removed card leaves the list";
    const Outcome gone = session(reader, kIOReturnSuccess);
    EXPECT_EQ(gone.result, kIOReturnError);
    EXPECT_FALSE(gone.bodyRan);
    EXPECT_GE(gone.took, 1900ms) << "the full connect wait";
    EXPECT_TRUE(gone.detached);
    model->shutdown();
}

// A card that refuses SELECT, with an error status or with success but without our FIDO version
// texts, runs no body and leaves Ctap2 without a transport. A session whose body fails still ends
// with DESELECT, and the reader is released: nobody holds the card.
TEST_F(KeysInViewModel, NfcSessionStopsAtARefusedSelectAndDeselectsAfterAFailedBody)
{
    LoggingCard logging("varnel-session-apdus");
    Card& card = logging.card;
    ASSERT_TRUE(waitForCard(true));
    const auto model = makeModel();
    ASSERT_TRUE(cardListed(*model));
    const std::string reader = keytest::readerName();

    const struct {
        const char* fault;
        const char* printed;
    } refusals[] = {
        {"select-error", "sendCmdSelect error: 6A82"},
        {"select-error:0x6D00", "sendCmdSelect error: 6D00"},
        {"select-error:0x9000", "sendCmdSelect error: 9000"},
        {"select-version:FIDO_2_1", "sendCmdSelect error: 4649444F5F325F319000"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.fault);
        ASSERT_TRUE(card.control(std::string("fault ") + refusal.fault));
        testing::internal::CaptureStdout();
        const Outcome refused = nfcSession(*model, reader, kIOReturnSuccess);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(refused.result, kIOReturnError);
        EXPECT_FALSE(refused.bodyRan);
        EXPECT_TRUE(refused.detached);
        EXPECT_NE(printed.find(refusal.printed), std::string::npos) << printed;
    }

    // The headers the card received from here on.
    const auto commandsFrom = [&](size_t first) {
        const std::vector<std::string> lines = logging.lines(false);
        return std::vector<std::string>(
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())), lines.end());
    };
    const size_t before = commandsFrom(0).size();
    const Outcome failed = nfcSession(*model, reader, kIOReturnIOError);
    EXPECT_EQ(failed.result, kIOReturnIOError);
    EXPECT_TRUE(failed.bodyRan);
    EXPECT_TRUE(failed.detached);
    const std::vector<std::string> sent = commandsFrom(before);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), "00A40400") << "SELECT first";
    EXPECT_EQ(sent[1].substr(0, 4), "8010") << "the body's request";
    EXPECT_EQ(sent.back(), "80120100") << "DESELECT last";

    EXPECT_TRUE(nobodyHoldsTheCard(reader));
    model->shutdown();
}

// A card that powers up later than the connect wait: the session gives up after 2 s without its
// body, before the card has answered, and the card session that opens afterwards is ended at once, so nobody holds the
// card and the next session on the reader runs.
TEST_F(KeysInViewModel, CardSessionOpeningAfterTheConnectWaitIsEndedAtOnce)
{
    LoggingCard logging("varnel-late-card");
    Card& card = logging.card;
    ASSERT_TRUE(waitForCard(true));
    const auto model = makeModel();
    ASSERT_TRUE(cardListed(*model));
    const std::string reader = keytest::readerName();

    // The service powers a card down once no connection holds it, and up for the next one.
    const auto poweredDown = [&](size_t from) {
        const auto changes = logging.lines(true);
        return changes.size() > from && changes.back() == "power-off";
    };
    ASSERT_TRUE(spinUntil([&] { return poweredDown(0); }, 10s));
    const size_t before = logging.lines(true).size();
    // The card logs its power-up once it has answered, three times the connect wait later.
    ASSERT_TRUE(card.control("power-on-delay 6000"));
    const Outcome late = nfcSession(*model, reader, kIOReturnSuccess);
    EXPECT_EQ(logging.lines(true).size(), before) << "the session waited for the card";
    EXPECT_EQ(late.result, kIOReturnError);
    EXPECT_FALSE(late.bodyRan);
    EXPECT_TRUE(late.detached);
    EXPECT_GE(late.took, 1900ms);

    ASSERT_TRUE(card.control("power-on-delay 0"));
    EXPECT_TRUE(spinUntil([&] { return poweredDown(before + 1); }, 30s))
        << "the card session that opened late is ended and the card powered down";
    EXPECT_TRUE(nobodyHoldsTheCard(reader));
    const Outcome next = nfcSession(*model, reader, kIOReturnSuccess);
    EXPECT_EQ(next.result, kIOReturnSuccess);
    EXPECT_TRUE(next.bodyOnNfc);
    EXPECT_EQ(listed(*model), 1u) << "the card stayed on the reader";
    model->shutdown();
}

// What getInfo decides: a key whose AAGUID the model table lacks is not listed; a key without PIN
// protocols has retries and minimum PIN length 0 whatever it reports; a bio key with no finger
// enrolled ("bioEnroll" false) is still asked for its modality and shows its sensor.
TEST_F(KeysInViewModel, IdentificationFollowsTheAaguidPinProtocolsAndModality)
{
    const uint16_t events = keytest::freeUdpPort();
    UdpKey unknown("lumora", events, {"--aaguid", "00000000-0000-4000-8000-000000000001"});
    UdpKey noPin("lumora", events, {"--pin-protocols", "none"});
    UdpKey bio("lumora-plus-bio", events);
    for (UdpKey* key : {&unknown, &noPin, &bio})
        ASSERT_TRUE(key->ready());
    const std::string setting
        = unknown.ports() + "," + noPin.ports() + "," + bio.ports() + ",events=" + std::to_string(events);
    setenv("VARNEL_HID_UDP", setting.c_str(), 1);
    const auto model = makeModel();
    model->queue->post([&] { model->startUsbMonitoring(); });
    ASSERT_TRUE(spinUntil([&] { return log.count(ViewModelOperation::onHidDeviceEvent) >= 3; }, 30s));
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 2; }, 30s));
    ASSERT_TRUE(runOnQueue(*model, [] {})) << "every arrival is identified";
    ASSERT_EQ(listed(*model), 2u) << "the unknown AAGUID is not listed";

    const DeviceItemRef withoutPin = model->deviceList.get()[0];
    EXPECT_EQ(withoutPin->model, DeviceType::lumora);
    EXPECT_EQ(withoutPin->pinProtocol, PinProtocol::none);
    EXPECT_EQ(withoutPin->retries, 0u);
    EXPECT_EQ(withoutPin->minPinLength, 0u) << "the key reports 4";
    EXPECT_FALSE(withoutPin->hasFingerprint);

    const DeviceItemRef sensor = model->deviceList.get()[1];
    EXPECT_EQ(sensor->model, DeviceType::lumoraPlusBio);
    EXPECT_TRUE(sensor->hasFingerprint);
    EXPECT_EQ(sensor->retries, 8u);
    model->shutdown();
}

TEST_F(KeysInViewModel, CardIsListedOnceWithItsModelAndLeavesWithItsRemoval)
{
    Card card("lumora-plus2");
    ASSERT_TRUE(waitForCard(true));
    const auto model = makeModel();
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 1; }, 20s));
    const DeviceItemRef item = model->deviceList.get().front();
    EXPECT_EQ(item->model, DeviceType::lumoraPlus2);
    EXPECT_EQ(item->firmwareThd89, "1.04.00.3");
    EXPECT_TRUE(item->hasPki);
    EXPECT_TRUE(item->hasCredMgmt);
    EXPECT_EQ(item->device, Device::pcscDevice(QString::fromStdString(keytest::readerName())));
    EXPECT_EQ(model->selectedDeviceItem(), item);

    // The same card reported again while listed is not read a second time.
    ASSERT_TRUE(runOnQueue(*model, [&] { model->onCardEvent(keytest::readerName(), true); }));
    EXPECT_EQ(listed(*model), 1u);
    EXPECT_FALSE(ctap2State(*model).second);

    ASSERT_TRUE(card.control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 0; }, 10s));
    EXPECT_FALSE(model->selectedDeviceItem());
    model->shutdown();
}

// Two keys: the second is appended while the first stays selected with Ctap2 on it; removing the
// selected key selects and winks the other; removing the last clears the selection and the FIDO
// entries.
TEST_F(KeysInViewModel, UsbKeysAreListedSelectedAndRemoved)
{
    const uint16_t events = keytest::freeUdpPort();
    UdpKey first("lumora", events);
    UdpKey second("lumora-preview", events);
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(second.ready());
    const std::string setting = first.ports() + "," + second.ports() + ",events=" + std::to_string(events);
    setenv("VARNEL_HID_UDP", setting.c_str(), 1);
    const auto model = makeModel();
    model->queue->post([&] { model->startUsbMonitoring(); });
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 2; }, 30s));

    const DeviceItemRef lumora = model->deviceList.get()[0];
    const DeviceItemRef preview = model->deviceList.get()[1];
    EXPECT_EQ(lumora->model, DeviceType::lumora);
    EXPECT_FALSE(lumora->fido2Pre);
    EXPECT_TRUE(lumora->hasCredMgmt);
    EXPECT_TRUE(lumora->hasOtp);
    EXPECT_TRUE(lumora->pinPresent == false && lumora->retries == 8 && lumora->minPinLength == 4);
    EXPECT_EQ(preview->model, DeviceType::lumora);
    EXPECT_TRUE(preview->fido2Pre);
    EXPECT_EQ(preview->credentialManagementCommand, CredentialManagementCommand::kCredentialManagementPreview);
    EXPECT_TRUE(preview->hasCredMgmt) << "the preview option's value";
    EXPECT_EQ(preview->pinProtocol, PinProtocol::one);
    EXPECT_NE(lumora->cid, preview->cid);

    EXPECT_EQ(model->selectedDeviceItem(), lumora);
    expectCtap2On(*model, *lumora);
    EXPECT_TRUE(first.control("winked 1")) << "the selected key is winked";
    EXPECT_TRUE(second.control("winked 0"));
    const auto fidoEntry = [&](NavPage page) {
        for (const NavItemRef& item : model->navLists.mainFidoNavItems)
            if (item->page() == page)
                return item->isVisible();
        return false;
    };
    EXPECT_TRUE(fidoEntry(NavPage::application));
    EXPECT_TRUE(fidoEntry(NavPage::otp));

    model->setCurPage(NavPage::application);
    ASSERT_TRUE(first.control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 1; }, 10s));
    EXPECT_EQ(model->selectedDeviceItem(), preview);
    EXPECT_EQ(model->curPage(), NavPage::home) << "the key's page closes with it";
    expectCtap2On(*model, *preview);
    EXPECT_TRUE(second.control("winked 1")) << "the key selected in its place is winked";
    EXPECT_FALSE(fidoEntry(NavPage::otp)) << "the preview key has no OTP";

    ASSERT_TRUE(second.control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 0; }, 10s));
    EXPECT_FALSE(model->selectedDeviceItem());
    EXPECT_FALSE(fidoEntry(NavPage::application));
    bool selection = true;
    ASSERT_TRUE(
        runOnQueue(*model, [&] { selection = model->currentDevicePath.get() || model->savedDeviceItem.get(); }));
    EXPECT_FALSE(selection);
    model->shutdown();
}

// A key that answers no INIT is tried ten times about 100 ms apart and not listed; the key read
// after it is listed with Ctap2 on its own channel.
TEST_F(KeysInViewModel, SilentKeyIsNotListedAndLeavesCtap2Alone)
{
    const uint16_t events = keytest::freeUdpPort();
    UdpKey key("lumora", events);
    ASSERT_TRUE(key.ready());
    const std::string silent = std::to_string(keytest::freeUdpPort()) + ":" + std::to_string(keytest::freeUdpPort());
    const std::string setting = silent + "," + key.ports() + ",events=" + std::to_string(events);
    setenv("VARNEL_HID_UDP", setting.c_str(), 1);
    // Short, so the silent key's ten tries pass quickly, yet long enough for the answering key on
    // a loaded machine.
    hid.setResponseTimeout(300ms);
    const auto model = makeModel();
    const auto start = Clock::now();
    model->queue->post([&] { model->startUsbMonitoring(); });
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 1; }, 30s));
    EXPECT_GE(Clock::now() - start, 10 * 100ms) << "ten pauses for the silent key";
    const DeviceItemRef item = model->deviceList.get().front();
    EXPECT_EQ(item->model, DeviceType::lumora);
    expectCtap2On(*model, *item);
    model->shutdown();
}

// A re-read that fails leaves the entry as it was; one that succeeds updates it in place, and
// Ctap2 follows the selected key onto the channel the re-read opened.
TEST_F(KeysInViewModel, RereadUpdatesTheEntryOnlyWhenTheKeyAnswers)
{
    UdpKey key("lumora");
    ASSERT_TRUE(key.ready());
    hid.setResponseTimeout(1s);
    const auto model = makeModel();
    model->queue->post([&] { model->startUsbMonitoring(); });
    ASSERT_TRUE(spinUntil([&] { return listed(*model) == 1; }, 30s));
    const DeviceItemRef item = model->deviceList.get().front();
    const QUuid id = item->id;
    const uint32_t firstChannel = item->cid;
    // The identification's last exchanges end first, so the fault hits the re-read's answer.
    ASSERT_TRUE(runOnQueue(*model, [] {}));

    ASSERT_TRUE(key.control("fault drop-packet"));
    ASSERT_TRUE(runOnQueue(*model, [&] { model->refreshDeviceItems(nullptr); }));
    EXPECT_EQ(item->cid, firstChannel) << "unchanged after a failed read";
    EXPECT_EQ(item->model, DeviceType::lumora);

    ASSERT_TRUE(runOnQueue(*model, [&] { model->refreshDeviceItems(item); }));
    EXPECT_NE(item->cid, firstChannel);
    EXPECT_EQ(item->id, id);
    EXPECT_EQ(model->deviceList.get().front(), item);
    expectCtap2On(*model, *item);
    model->shutdown();
}

// Identification of whatever key the tests are given (VARNEL_TEST_HID_UDP, VARNEL_TEST_READER) or
// of the simulated key: the entry carries what the key's own getInfo says. Only the model, which
// needs our model table, is checked on the simulated key alone.
class IdentificationOnAnyKey : public ::testing::TestWithParam<keytest::Transport> {
protected:
    PrivatePreferences preferences;
    HidHelper hid;
    OperationLog log;
};

TEST_P(IdentificationOnAnyKey, EntryCarriesTheKeysOwnInformation)
{
    const bool overUsb = GetParam() == keytest::Transport::usb;
    const bool external = keytest::externalKey(GetParam());
    std::optional<UdpKey> usbKey;
    std::optional<Card> card;
    if (!external && overUsb) {
        usbKey.emplace("lumora");
        ASSERT_TRUE(usbKey->ready());
    } else if (!external) {
        ASSERT_TRUE(waitForCard(false));
        card.emplace("lumora-plus2");
    } else if (overUsb) {
        setenv("VARNEL_HID_UDP", std::getenv("VARNEL_TEST_HID_UDP"), 1);
    }
    struct BackendSetting {
        ~BackendSetting() { unsetenv("VARNEL_HID_UDP"); }
    } const backendSetting;
    if (!overUsb) {
        ASSERT_TRUE(waitForCard(true));
    }
    const auto model = makeViewModel(hid, systemPcscBackend(), log);
    if (overUsb) {
        model->queue->post([&] { model->startUsbMonitoring(); });
        ASSERT_TRUE(spinUntil([&] { return log.count(ViewModelOperation::onHidDeviceEvent) >= 1; }, 20s));
    }
    ASSERT_TRUE(runOnQueue(*model, [] {})) << "the arrival is identified";

    DeviceItemRef item;
    Info info;
    IoReturn infoResult = kIOReturnError;
    ASSERT_TRUE(runOnQueue(*model, [&] {
        // The key's identification left the USB helper on its device.
        const Device device = overUsb ? Device::hidDevice(model->hidHelper->device())
                                      : Device::pcscDevice(QString::fromStdString(keytest::readerName()));
        model->withSession(device, [&] {
            item = model->readDeviceInfo(device).first;
            return kIOReturnSuccess;
        });
        infoResult = model->withSession(device, [&] {
            IoReturn result = kIOReturnSuccess;
            if (overUsb)
                result = model->ctap2->initChannel().result;
            if (result == kIOReturnSuccess)
                std::tie(info, result) = model->ctap2->getInfo();
            return result;
        });
    }));
    ASSERT_EQ(infoResult, kIOReturnSuccess);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->aaguid.toStdString(), info.aaguid);
    EXPECT_FALSE(item->aaguid.isEmpty());
    const auto clientPin = info.options.find("clientPin");
    EXPECT_EQ(item->pinPresent, clientPin != info.options.end() && clientPin->second);
    if (item->pinProtocol == PinProtocol::none) {
        EXPECT_EQ(item->retries, 0u);
        EXPECT_EQ(item->minPinLength, 0u);
    } else {
        EXPECT_EQ(item->minPinLength, info.minPINLength);
        EXPECT_LE(item->retries, 8u);
    }
    if (!external) {
        EXPECT_EQ(item->model, overUsb ? DeviceType::lumora : DeviceType::lumoraPlus2);
    }
    model->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Transports, IdentificationOnAnyKey,
    ::testing::Values(keytest::Transport::usb, keytest::Transport::card),
    [](const auto& param) { return keytest::transportName(param.param); });

} // namespace
