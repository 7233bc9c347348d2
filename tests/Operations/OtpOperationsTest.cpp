// The OTP slots, live codes, OTP PIN and OTP reset of the view model, end to end on the
// simulated key over USB and as a card. The key's vendor log shows which frames went out.
#include "Communication/Ctap2.h"
#include "Core/Localizer.h"
#include "SimulatedKeys.h"
#include "ViewModelFixture.h"
#include "support/Files.h"
#include "support/ManualClock.h"
#include "support/ReferenceOtp.h"
#include "support/SecretText.h"

#include <openssl/evp.h>

#include <QSettings>
#include <QTemporaryDir>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using keytest::Transport;
using Op = ViewModelOperation;

// The PIN the simulated key accepts when a test passes no --otp-pin. open() verifies it unless
// told not to, and the reset test later expects the key to refuse it, because a reset puts the
// configured default in its place.
const char* const kOtpPin = "47158293";
// Sixteen bytes as 32 hex digits, the full length an OTP reset needs. The reset test derives its
// bad keys from it: the first 30 digits make fifteen bytes, and another key differs in the last
// digit alone.
const char* const kAdminKey = "00112233445566778899AABBCCDDEEFF";

// RFC 4648 Base32 without padding, for typing secrets as a user would.
QString base32(const Bytes& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    uint32_t buffer = 0;
    int bits = 0;
    for (uint8_t byte : bytes) {
        // At most four bits are left over from the byte before, so no more than twelve bits are
        // pending and the older ones that shift out of the 32-bit buffer have already been
        // written. The byte FF, for example, gives 31 ('7') here and leaves three bits.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            text += QChar(alphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
    }
    // The leftover bits are filled up with zeros on the right. After FF three bits remain, shifted
    // left by two and masked to 28 ('4'), so the whole text is "74". Twenty bytes are 160 bits and
    // end evenly at 32 characters, without this step.
    if (bits > 0)
        text += QChar(alphabet[(buffer << (5 - bits)) & 0x1F]);
    return text;
}

const EVP_MD* digestOf(HashAlgorithm algorithm)
{
    // Whatever is neither SHA-512 nor SHA-256 counts as SHA-1, so a new HashAlgorithm value needs
    // its own branch here before reference codes for it can be right.
    return algorithm == HashAlgorithm::sha512 ? EVP_sha512()
        : algorithm == HashAlgorithm::sha256  ? EVP_sha256()
                                              : EVP_sha1();
}

// Builds the setting as the add page would hold it: the secret is kept as Base32 text, not as raw
// bytes. The period is filled in for HOTP settings too, where the expected codes do not depend on
// it.
std::shared_ptr<OtpSetting> setting(OtpType type, HashAlgorithm algorithm, uint8_t digits, const Bytes& secret,
    const QString& name, uint16_t period = 30)
{
    auto result = std::make_shared<OtpSetting>();
    result->type = type;
    result->algorithm = algorithm;
    result->numDigits = digits;
    result->timePeriod = period;
    result->secretCodeBaseX = SecretBytes::fromText(base32(secret).toStdString());
    result->name = name;
    return result;
}

Bytes secretOf(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    // Steps of seven, reduced to the low byte: seed 1 gives 1, 8, 15 and so on. Two seeds give
    // different bytes at every position, so a code calculated from the wrong slot's secret shows
    // up, and a test can rebuild any secret from its size and seed.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return bytes;
}

// Drives the view model from the test's thread and checks both ends: what the model shows, and
// what the key logged. Use submit() for methods that queue their own work and onQueue() for those
// that must run on the queue, such as loadOtpList(). Both return after the model has come to rest,
// so the checks after them need no waiting of their own.
class OtpOperations : public SimulatedKeysTest {
protected:
    // The simulated key on the transport with the OTP PIN verified, and a view model that has
    // selected it.
    void open(Transport transport, std::vector<std::string> arguments = {}, bool verify = true)
    {
        // The path has to be known before the key starts, because the key gets it on its command
        // line. frames() and clearLog() then read and empty the same file.
        vendorLog = folder.filePath(QStringLiteral("vendor.log")).toStdString();
        arguments.insert(arguments.end(), {"--vendor-log", vendorLog, "--exit-with-parent"});
        if (transport == Transport::usb) {
            usbKey = std::make_unique<UdpKey>("lumora", std::nullopt, arguments);
            ASSERT_TRUE(usbKey->ready());
        } else {
            cardKey = std::make_unique<Card>("lumora-nfc", arguments);
            // Waits for the card before the view model exists, so that a card that never appears
            // fails here and not as a key that was never selected.
            ASSERT_TRUE(waitForCard(true));
        }
        model = makeModel();
        if (transport == Transport::usb)
            model->queue->post([this] { model->startUsbMonitoring(); });
        ASSERT_TRUE(spinUntil([&] { return model->selectedDeviceItem() != nullptr; }, 20s));
        settle();
        // Goes straight to the key in a session, without the PIN page. Tests of the PIN page
        // itself pass false and start with a key that has not been unlocked.
        if (verify) {
            ASSERT_EQ(onKey([&] { return model->sendOtpCommand(text(kOtpPin), kOtpVerifyPin); }), kIOReturnSuccess);
        }
        // Drops the frames of the start and of the PIN check, so that a test's first look at
        // frames() holds nothing but what the test caused.
        clearLog();
    }

    void TearDown() override
    {
        // The model stops before its key goes away. The list test calls this after each of its
        // cases and googletest calls it once more at the end, so each step has to cope with
        // pointers that are already empty.
        if (model)
            model->shutdown();
        model.reset();
        usbKey.reset();
        if (cardKey) {
            cardKey.reset();
            // The card must have left the reader before the next test starts, or that test's wait
            // for a card could be met by this one.
            waitForCard(false);
        }
    }

    // Needs an open key: without a USB key the command goes to the card, and that pointer is not
    // checked.
    bool control(const std::string& command) { return usbKey ? usbKey->control(command) : cardKey->control(command); }

    // A screen's submit on the main thread, then its work on the queue and the hops it posted.
    void submit(const std::function<void()>& action)
    {
        // The action queues its work and returns. The empty work that follows is queued behind it,
        // so once that has run the action's own work has run too.
        action();
        onQueue([] {});
    }
    // Runs work on the queue, then lets every hop it posted to the main thread land.
    void onQueue(std::function<void()> work)
    {
        ASSERT_TRUE(runOnQueue(*model, std::move(work)));
        settle();
    }
    void settle() { ASSERT_TRUE(cameToRest(*model)); }
    IoReturn onKey(const MainViewModel::SessionBody& body)
    {
        IoReturn result = kIOReturnError;
        // Two failures stay apart: kIOReturnNoDevice means the work ran but there was no selected
        // key, while the initial kIOReturnError is left when the work never ran.
        EXPECT_TRUE(runOnQueue(*model, [&] { result = model->withSelectedKey(body).value_or(kIOReturnNoDevice); }));
        return result;
    }

    // Writes a slot behind the view model's back, as another program would.
    void seed(uint8_t slot, const OtpSetting& value)
    {
        // The name travels in a frame of its own, so a slot takes a write and then a rename, both
        // in one session. The rename is skipped when the write fails, and the write's error is
        // returned. The view model is told nothing, so its list stays as it was until load().
        ASSERT_EQ(onKey([&] {
            const IoReturn written = model->ctap2->otpExchange(buildWriteOtpSlotFrame(slot, value).bytes());
            return written != kIOReturnSuccess ? written
                                               : model->ctap2->otpExchange(buildRenameOtpSlotFrame(slot, value.name));
        }),
            kIOReturnSuccess);
    }

    void load()
    {
        // Raises the flag and empties the list first, so that the rows seen afterwards come from
        // this read and the check below proves that loadOtpList() lowered the flag itself.
        model->loadingOtpList.set(true);
        model->setOtpList({});
        onQueue([&] { model->loadOtpList(); });
        EXPECT_FALSE(model->loadingOtpList.get());
    }

    std::vector<int> listedSlots() const
    {
        std::vector<int> numbers;
        for (const OtpItemRef& item : model->otpList())
            numbers.push_back(item->slot);
        return numbers;
    }
    // Indexed by row, not by slot number, and an empty string stands for a row without a code.
    std::vector<QString> codes() const
    {
        std::vector<QString> result;
        for (const OtpItemRef& item : model->otpList())
            result.push_back(item->password);
        return result;
    }

    // The OTP payloads since the last clearLog: "D9 INS SLOT" for the slot frames.
    std::vector<std::string> frames() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(vendorLog));
        // The OTP application's frames; a page change may also have the key's details read again.
        for (std::string line; std::getline(in, line);) {
            // D9 starts the slot and PIN frames and 20 the administrator key frame. Leaving the
            // rest out lets tests compare the whole list exactly, even after changing pages.
            if (line.starts_with("D9") || line.starts_with("20"))
                lines.push_back(line);
        }
        return lines;
    }
    size_t count(const std::string& frame) const
    {
        const auto all = frames();
        // Compares whole lines. A PIN frame is logged as "D9 05" without a third byte, so counting
        // "D9 05" does not pick up longer lines that begin the same way.
        return static_cast<size_t>(std::count(all.begin(), all.end(), frame));
    }
    void clearLog() const { std::ofstream(vendorLog, std::ios::trunc); }

    // The message box shows exactly this, and is closed.
    void expectMessage(LocaleKey message, bool result, const std::string& context = {})
    {
        // The box is raised by a hop to the main thread, so the model has to come to rest before
        // looking. The text is compared with the raw value of the locale key, not with a
        // translation.
        settle();
        ASSERT_TRUE(model->showMessageBox.get()) << context;
        EXPECT_EQ(model->messageBoxInfo().message, rawValue(message)) << context;
        EXPECT_EQ(model->messageBoxInfo().result, result) << context;
        model->closeMessageBox(true);
    }
    void expectMessageText(const QString& message, const std::string& context = {})
    {
        settle();
        ASSERT_TRUE(model->showMessageBox.get()) << context;
        EXPECT_EQ(model->messageBoxInfo().message, message) << context;
        // For texts that are put together at run time, such as the PIN length error. It is meant
        // for failures alone, so a box that reports success fails here even when its text matches.
        EXPECT_FALSE(model->messageBoxInfo().result) << context;
        model->closeMessageBox(true);
    }
    void expectNoMessage(const std::string& context = {})
    {
        settle();
        EXPECT_FALSE(model->showMessageBox.get()) << context << ": " << model->messageBoxInfo().message.toStdString();
        // Closes even a box that should not be there, so that one unexpected message does not also
        // fail the checks that follow.
        model->closeMessageBox(true);
    }

    void add(const std::shared_ptr<OtpSetting>& value)
    {
        // addOtpSlot() takes its input from newOtpSetting, so the setting must be in place first.
        // The model holds the same object as the caller.
        model->newOtpSetting.set(value);
        submit([&] { model->addOtpSlot(); });
    }

    // Declared before the keys and the model, so it is destroyed after them: the key writes its
    // log into this folder for as long as it runs.
    QTemporaryDir folder;
    std::string vendorLog;
    std::unique_ptr<UdpKey> usbKey;
    std::unique_ptr<Card> cardKey;
    std::unique_ptr<MainViewModel> model;
};

class OtpOnBothTransports : public OtpOperations, public ::testing::WithParamInterface<Transport> { };

// --- Slot list -----------------------------------------------------------------------------------

struct ListCase {
    const char* name;
    std::vector<std::string> arguments;
    // In ascending order, because the numbers are compared directly with the rows in list order.
    std::vector<uint8_t> used;
    // The value otpMaxSlots must have after the load: the count the key reports, or, when it
    // reports none, the last slot before the probe ran past the end.
    int maxSlots;
    std::vector<std::string> reads; // the slot reads after the read-all frame
};

std::vector<std::string> readsOf(int from, int to)
{
    std::vector<std::string> reads;
    for (int slot = from; slot <= to; ++slot) {
        char line[16];
        // The slot number is logged as two upper-case hex digits, so slot 20 reads "D9 03 14".
        std::snprintf(line, sizeof line, "D9 03 %02X", slot);
        reads.push_back(line);
    }
    return reads;
}

TEST_F(OtpOperations, ListReadsTheSlotsTheKeyReportsOrProbesUntilItsEnd)
{
    // In the last case the key has seven slots and does not say so. Slots 1 to 7 are read, the
    // read of slot 8 shows the end, and the maximum becomes 7. With a count of 0 no slot is read
    // after the read-all frame.
    const ListCase cases[] = {
        {"count 20", {}, {1, 3, 20}, 20, readsOf(1, 20)},
        {"count 5, empty middle slot", {"--otp-slots", "5"}, {1, 4}, 5, readsOf(1, 5)},
        {"count 0", {"--otp-slots", "0"}, {}, 0, {}},
        {"no count: probed up to the slot past the end", {"--otp-slots", "7", "--otp-no-slot-count"}, {2, 7}, 7,
            readsOf(1, 8)},
    };
    for (const ListCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        open(Transport::usb, entry.arguments);
        for (uint8_t slot : entry.used)
            seed(slot, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, slot), QString("s%1").arg(slot)));
        model->otpMaxSlots = 12; // not the key's: learnt anew
        clearLog();
        load();

        EXPECT_EQ(listedSlots(), std::vector<int>(entry.used.begin(), entry.used.end()));
        EXPECT_EQ(model->otpMaxSlots, entry.maxSlots);
        std::vector<std::string> expected{"D9 03 FF"};
        expected.insert(expected.end(), entry.reads.begin(), entry.reads.end());
        EXPECT_EQ(frames(), expected);
        if (!entry.used.empty()) {
            EXPECT_EQ(model->otpList().front()->setting->name, QString("s%1").arg(entry.used.front()));
        }
        EXPECT_FALSE(model->busy.get());
        EXPECT_FALSE(model->needUpdateOtpList);
        // Each case starts a key with other options, so the model and key of this one have to be
        // gone before the next open().
        TearDown();
    }
}

// A key that stops answering is not probed slot after slot, each read waiting for its deadline.
TEST_F(OtpOperations, ListStopsAtTheFirstReadThatGetsNoAnswer)
{
    // Without a slot count the model has to find the end by probing, which is where a silent key
    // could cost one timeout for each slot.
    open(Transport::usb, {"--otp-no-slot-count"});
    seed(1, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "one"));
    clearLog();
    ASSERT_TRUE(control("fault drop-packet@3")); // read-all and slot 1 answer, slot 2's answer is lost
    load();
    // Slot 3 is not asked for: a read that gets no answer ends the probing, unlike an error status
    // for a single slot, which the add test below shows to be passed over.
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 03 FF", "D9 03 01", "D9 03 02"}));
}

// --- Add ------------------------------------------------------------------------------------------

TEST_P(OtpOnBothTransports, AddTakesTheFirstFreeSlotButNeverOneWhoseReadFailed)
{
    open(GetParam());
    for (uint8_t slot : {1, 3})
        seed(slot, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, slot), "old"));
    // The slot is free in truth, but its read answers with an error. It is missing from the list
    // just as a free slot is, so the model must remember the difference by itself.
    ASSERT_TRUE(control("otp-answer read:2")); // 6F 00: slot 2 is unknown
    load();
    EXPECT_EQ(listedSlots(), (std::vector<int>{1, 3}));

    clearLog();
    const auto added = setting(OtpType::hotp, HashAlgorithm::sha256, 8, secretOf(32, 9), "added");
    add(added);
    expectMessage(LocaleKey::newOtpSettingIsAdded, true);
    // Slots 1 and 3 are used and 2 is unknown, which leaves 4. The three frames read the slot,
    // write it and then name it.
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 03 04", "D9 01 04", "D9 02 04"})) << "read first, then written";
    EXPECT_EQ(listedSlots(), (std::vector<int>{1, 3, 4})) << "appended after the last row";
    const OtpItemRef row = model->otpList().back();
    EXPECT_EQ(row->setting->name, "added");
    EXPECT_EQ(row->setting->type, OtpType::hotp);
    EXPECT_TRUE(row->setting->secretCodeBaseX.empty()) << "the row never carries the secret";
    EXPECT_TRUE(model->newOtpSetting.get()->secretCodeBaseX.empty()) << "cleared after the write";

    // Slot 2 reads again: free, and the next add takes it.
    ASSERT_TRUE(control("otp-answer clear"));
    // What the model knows about slot 2 comes from the last list read, so clearing the fault
    // changes nothing until the list is read again.
    load();
    EXPECT_EQ(listedSlots(), (std::vector<int>{1, 3, 4}));
    clearLog();
    add(setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 2), "second"));
    expectMessage(LocaleKey::newOtpSettingIsAdded, true);
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 03 02", "D9 01 02", "D9 02 02"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, OtpOnBothTransports, testing::Values(Transport::usb, Transport::card),
    [](const testing::TestParamInfo<Transport>& testInfo) { return keytest::transportName(testInfo.param); });

// A slot filled since the list was read is not overwritten: the key is asked first.
TEST_F(OtpOperations, AddNeverOverwritesASlotThatIsUsedMeanwhile)
{
    open(Transport::usb);
    load();
    // The model read an empty list just before and still takes slot 1 for free.
    seed(1, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "theirs"));
    clearLog();
    add(setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 5), "mine"));
    expectMessage(LocaleKey::failedToAddNewOtpSetting, false);
    // One read and no write: when the chosen slot turns out to be used, the add gives up and does
    // not go on to slot 2.
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 03 01"}));
    EXPECT_TRUE(listedSlots().empty());
    EXPECT_FALSE(model->newOtpSetting.get()->secretCodeBaseX.empty()) << "kept on the page for a retry";
    load();
    EXPECT_EQ(model->otpList().front()->setting->name, "theirs");
}

TEST_F(OtpOperations, AddSendsNothingWithoutAFreeSlotOrAUsableSecret)
{
    open(Transport::usb, {"--otp-slots", "2"});
    load();
    struct Case {
        const char* name;
        QString secret;
    };
    // Each of these fails before a frame is sent. The last one is valid Base32, 400 characters for
    // 250 bytes, and is refused for its length alone.
    const Case badSecrets[] = {
        {"does not decode", "!!!!????"},
        {"blank", "    "},
        {"longer than the frame carries", base32(secretOf(250, 1))},
    };
    for (const Case& entry : badSecrets) {
        clearLog();
        // The secret is left empty here and set on the next line as plain text, since setting()
        // would encode it and turn bad input into good Base32.
        auto value = setting(OtpType::totp, HashAlgorithm::sha1, 6, {}, "name");
        value->secretCodeBaseX = SecretBytes::fromText(entry.secret.toStdString());
        add(value);
        expectMessage(LocaleKey::failedToAddNewOtpSetting, false, entry.name);
        EXPECT_TRUE(frames().empty()) << entry.name;
    }

    for (uint8_t slot : {1, 2})
        seed(slot, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, slot), "used"));
    load();
    clearLog();
    add(setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 3), "third"));
    expectMessage(LocaleKey::noEmptySlotAvailable, false, "every slot used");
    EXPECT_TRUE(frames().empty());

    // Without a key: still the free-slot message, and nothing else.
    model->setOtpList({});
    // With no slots and no rows there is nothing to choose from, so the message comes before a key
    // is needed. Below, a maximum of five with an empty list does offer a free slot, the add gets
    // as far as the missing key, and it ends without a box.
    model->otpMaxSlots = 0;
    ASSERT_TRUE(control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 30s));
    add(setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 3), "third"));
    expectMessage(LocaleKey::noEmptySlotAvailable, false, "no key, no slots");
    model->otpMaxSlots = 5;
    add(setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 3), "third"));
    expectNoMessage("no key");
}

TEST_F(OtpOperations, WriteAcceptedButRenameRefusedIsAFailureThatMarksTheListForReload)
{
    open(Transport::usb);
    load();
    // The write has gone through by the time the name is refused, so the key now holds an entry
    // the list does not show. Marking the list for a reload is what brings the two together again.
    ASSERT_TRUE(control("otp-answer rename:1"));
    clearLog();
    add(setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "name"));
    expectMessage(LocaleKey::failedToAddNewOtpSetting, false);
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 03 01", "D9 01 01", "D9 02 01"}));
    EXPECT_TRUE(listedSlots().empty());
    EXPECT_TRUE(model->needUpdateOtpList);
}

// --- Rename and delete ------------------------------------------------------------------------------

TEST_F(OtpOperations, RenameReportsARefusalAndReloadsAfterASuccess)
{
    open(Transport::usb);
    seed(2, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 2), "before"));
    load();
    model->selectedOtpItem = model->otpList().front();
    model->otpName.set("after ünïcode");

    ASSERT_TRUE(control("otp-answer rename:2"));
    submit([&] { model->renameOtpSlot(); });
    expectMessage(LocaleKey::renameSlotFailed, false);
    // A refused rename leaves the key as it was, so the rows are still right and need no new read.
    EXPECT_FALSE(model->needUpdateOtpList);

    ASSERT_TRUE(control("otp-answer clear"));
    // Starts on a page other than the target, so that arriving at home proves the successful
    // rename moved there.
    model->setCurPage(NavPage::about);
    model->targetPage = NavPage::home;
    submit([&] { model->renameOtpSlot(); });
    expectNoMessage("success");
    EXPECT_TRUE(model->needUpdateOtpList);
    EXPECT_EQ(model->curPage(), NavPage::home);
    load();
    EXPECT_EQ(model->otpList().front()->setting->name, "after ünïcode");

    model->selectedOtpItem = nullptr;
    clearLog();
    submit([&] { model->renameOtpSlot(); });
    expectNoMessage("no row selected");
    EXPECT_TRUE(frames().empty());
}

// A code the key calculates only after the transport gave up on it: the rename after it reads its
// own answer, not the late code.
TEST_F(OtpOperations, RenameAfterALateCodeReadsItsOwnAnswer)
{
    open(Transport::usb);
    seed(1, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "before"));
    load();
    model->selectedOtpItem = model->otpList().front();
    // The numbers depend on each other: the round gives up after half a second, the code comes
    // after about two seconds, and the rename waits up to five. The late code therefore arrives
    // while the rename is waiting for its own answer.
    hid.setResponseTimeout(500ms);
    ASSERT_TRUE(control("fault slow-answer:2000@1"));
    // The round and the longer timeout are one piece of queued work, so the rename behind it
    // cannot start with the short timeout.
    model->queue->post([this] {
        model->refreshOtpPasswords();
        hid.setResponseTimeout(5s); // the rename waits as long as the application does
    });
    model->otpName.set("after");
    submit([&] { model->renameOtpSlot(); });
    expectNoMessage("rename");
    load();
    EXPECT_EQ(model->otpList().front()->setting->name, "after");
}

TEST_P(OtpOnBothTransports, DeleteGoesBottomUpAndReportsAFailureAnywhere)
{
    open(GetParam());
    for (uint8_t slot : {1, 2, 3, 5})
        seed(slot, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, slot), "row"));
    load();
    for (const OtpItemRef& item : model->otpList())
        item->isChecked = item->slot != 5;
    model->setCurPage(NavPage::about);
    model->targetPage = NavPage::home;
    // The refusal falls in the middle of the run, so the frames below show that the deletion goes
    // on to slot 1 after it.
    ASSERT_TRUE(control("otp-answer delete:2"));
    clearLog();
    submit([&] { model->deleteOtpSlots(); });
    expectMessage(LocaleKey::otpSlotDeletionFailed, false);
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 07 03", "D9 07 02", "D9 07 01"})) << "one per row, bottom first";
    EXPECT_EQ(listedSlots(), (std::vector<int>{2, 5})) << "the deleted rows are gone";
    EXPECT_EQ(model->curPage(), NavPage::about);

    ASSERT_TRUE(control("otp-answer clear"));
    // Row 2 has kept its mark from the failed deletion, so checking row 5 is enough to have both
    // deleted.
    model->otpList().back()->isChecked = true;
    clearLog();
    submit([&] { model->deleteOtpSlots(); });
    expectNoMessage("success");
    EXPECT_EQ(frames(), (std::vector<std::string>{"D9 07 05", "D9 07 02"}));
    EXPECT_TRUE(listedSlots().empty());
    EXPECT_TRUE(model->needUpdateOtpList);
    EXPECT_EQ(model->curPage(), NavPage::home);
}

// The user submits and leaves the page before the queue reaches the work, and leaving clears the
// page's inputs: the work still acts on the row, name, setting and checks that were submitted.
TEST_F(OtpOperations, WorkActsOnTheInputsAsSubmittedNotAsTheyAreWhenItRuns)
{
    open(Transport::usb);
    for (uint8_t slot : {1, 2})
        seed(slot, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, slot), "row"));
    load();
    // Holds the queue at a gate while the inputs are submitted and then changed, so the work
    // cannot run before the change. The gate has to open before the final wait, which would
    // otherwise never end. A shared future keeps the posted lambda copyable.
    const auto whileQueueHeld = [&](const std::function<void()>& submitAndLeave) {
        std::promise<void> release;
        model->queue->post([gate = release.get_future().share()] { gate.wait(); });
        submitAndLeave();
        release.set_value();
        onQueue([] {});
    };
    // Submits slot 2, then selects slot 1 and empties the name. Work that read the fields late
    // would rename the wrong row, or rename it to nothing.
    whileQueueHeld([&] {
        model->selectedOtpItem = model->otpList().back();
        model->otpName.set("renamed");
        model->renameOtpSlot();
        model->selectedOtpItem = model->otpList().front();
        model->otpName.set({});
    });
    expectNoMessage("rename");
    whileQueueHeld([&] {
        model->newOtpSetting.set(setting(OtpType::hotp, HashAlgorithm::sha256, 8, secretOf(32, 3), "added"));
        model->addOtpSlot();
        model->newOtpSetting.set(std::make_shared<OtpSetting>());
    });
    expectMessage(LocaleKey::newOtpSettingIsAdded, true);
    load();
    ASSERT_EQ(listedSlots(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(model->otpList()[0]->setting->name, "row");
    EXPECT_EQ(model->otpList()[1]->setting->name, "renamed");
    EXPECT_EQ(model->otpList()[2]->setting->name, "added");
    EXPECT_EQ(model->otpList()[2]->setting->type, OtpType::hotp);
    whileQueueHeld([&] {
        model->otpList().front()->isChecked = true;
        model->deleteOtpSlots();
        model->otpList().front()->isChecked = false;
    });
    expectNoMessage("delete");
    load();
    EXPECT_EQ(listedSlots(), (std::vector<int>{2, 3}));
    // Makes submitOtpPin() check a single PIN; when false it changes the PIN from the current, new
    // and confirmation fields.
    model->otpPinAuthen = true;
    clearLog();
    whileQueueHeld([&] {
        model->setAuthOtpPin(text(kOtpPin));
        model->submitOtpPin();
        model->setAuthOtpPin({});
    });
    expectNoMessage("PIN");
    // An empty PIN would have been turned down for its length without a frame, so one frame means
    // the submitted PIN was used.
    EXPECT_EQ(count("D9 05"), 1u);
}

// --- Select All and the name filter (main thread only) -------------------------------------------------

TEST_F(OtpOperations, SelectAllFollowsTheRows)
{
    model = makeModel();
    model->setCurPage(NavPage::otp);
    model->setCurPage(NavPage::otpMain);
    std::vector<OtpItemRef> rows;
    for (int slot : {1, 2, 3})
        rows.push_back(std::make_shared<OtpItem>(std::make_shared<OtpSetting>(), slot));
    model->setOtpList(rows);
    const auto checked = [&] {
        std::vector<bool> marks;
        for (const OtpItemRef& item : model->otpList())
            marks.push_back(item->isChecked);
        return marks;
    };

    model->setSelectAllOtpItems(true);
    EXPECT_EQ(checked(), (std::vector<bool>{true, true, true}));
    // Marks the row first and reports it afterwards, as the model works out Select All from the
    // marks it finds. The rows are shared with the model's list, so a change made here is seen
    // there.
    rows[1]->isChecked = false;
    model->otpItemCheckedChanged(rows[1]);
    EXPECT_FALSE(model->selectAllOtpItems());
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, true})) << "the others keep their marks";
    rows[1]->isChecked = true;
    model->otpItemCheckedChanged(rows[1]);
    EXPECT_TRUE(model->selectAllOtpItems()) << "on with the last row checked";

    rows.push_back(std::make_shared<OtpItem>(std::make_shared<OtpSetting>(), 4));
    model->setOtpList(rows);
    EXPECT_FALSE(model->selectAllOtpItems()) << "an unchecked row arrived";
    EXPECT_EQ(checked(), (std::vector<bool>{true, true, true, false}));
    model->setOtpList({});
    model->otpItemCheckedChanged(nullptr);
    EXPECT_FALSE(model->selectAllOtpItems()) << "an empty list is never all checked";
}

// Fifty user-perceived characters, and no more UTF-8 bytes than the rename frame carries after
// the slot number (254), cut only between characters.
TEST_F(OtpOperations, NameFilterCutsToFiftyCharactersThatFitTheRenameFrame)
{
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"); // one flag, 8 UTF-8 bytes
    const QString kanji = QString::fromUtf8("\xE6\xBC\xA2"); // 3 bytes
    struct Case {
        QString text;
        QString expected;
        bool kept;
    };
    // Two limits meet here. Fifty kanji are 150 bytes and stop at the character limit, while 31
    // flags are 248 bytes and a 32nd would make 256, over the 254 that fit. In the combining case,
    // 20 letters and a character of 241 bytes make 261, so the whole character is dropped.
    const Case cases[] = {
        {QString(50, 'a'), QString(50, 'a'), true},
        {QString(51, 'a'), QString(50, 'a'), false},
        {kanji.repeated(50), kanji.repeated(50), true},
        {kanji.repeated(51), kanji.repeated(50), false},
        {flag.repeated(31), flag.repeated(31), true},
        {flag.repeated(32), flag.repeated(31), false},
        {flag.repeated(51), flag.repeated(31), false},
        {QString(49, 'a') + flag, QString(49, 'a') + flag, true},
        // One character of 241 bytes after twenty letters: it does not fit whole, so it goes.
        {QString(20, 'a') + QString(u'e') + QString(120, QChar(0x0301)), QString(20, 'a'), false},
        {QString(), QString(), true},
    };
    for (const Case& entry : cases) {
        QString value = entry.text;
        // The name is cut in place, and the return value tells whether it was left as it was.
        EXPECT_EQ(MainViewModel::limitOtpName(value), entry.kept) << entry.text.size();
        EXPECT_EQ(value, entry.expected) << entry.text.size();
    }
}

// --- Live codes ---------------------------------------------------------------------------------------

TEST_P(OtpOnBothTransports, CodesAreTheRfcCodesOfTheRoundsTime)
{
    open(GetParam());
    struct Slot {
        OtpType type;
        HashAlgorithm algorithm;
        uint8_t digits;
        size_t secretSize;
        uint16_t period;
    };
    const Slot table[] = {
        {OtpType::totp, HashAlgorithm::sha1, 6, 20, 30},
        {OtpType::totp, HashAlgorithm::sha256, 7, 32, 30},
        {OtpType::totp, HashAlgorithm::sha512, 8, 64, 60}, // a secret longer than 50 Base32 characters
        {OtpType::totp, HashAlgorithm::sha1, 9, 10, 30},
        {OtpType::totp, HashAlgorithm::sha256, 10, 32, 30},
        {OtpType::hotp, HashAlgorithm::sha512, 10, 64, 30},
        {OtpType::hotp, HashAlgorithm::sha1, 6, 20, 30},
    };
    // A fixed time keeps the key's codes and the reference codes in the same period however long
    // the test takes. It lies 7 seconds into a half minute and 37 into a minute, giving counters
    // 66666667 and 33333333.
    const auto now = QDateTime::fromSecsSinceEpoch(2'000'000'017, Qt::UTC);
    model->otpClock = [now] { return now; };
    for (size_t i = 0; i < std::size(table); ++i) {
        const Slot& slot = table[i];
        // Added through the model and not with seed(), so the Base32 text, the digits and the
        // period pass through the same steps as a user's entry. The entries fill the slots in
        // table order, so row i is slot i + 1.
        model->newOtpSetting.set(setting(slot.type, slot.algorithm, slot.digits,
            secretOf(slot.secretSize, static_cast<uint8_t>(i)), QString("slot %1").arg(i + 1), slot.period));
        submit([&] { model->addOtpSlot(); });
        expectMessage(LocaleKey::newOtpSettingIsAdded, true, std::to_string(i));
    }
    load();
    onQueue([&] { model->refreshOtpPasswords(); });

    ASSERT_EQ(codes().size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        const Slot& slot = table[i];
        // Each HOTP slot is calculated once in this test, so its counter is still 0.
        const uint64_t counter = slot.type == OtpType::hotp ? 0 : 2'000'000'017 / slot.period;
        EXPECT_EQ(codes()[i].toStdString(),
            referenceHotp(
                digestOf(slot.algorithm), secretOf(slot.secretSize, static_cast<uint8_t>(i)), counter, slot.digits))
            << "slot " << i + 1;
    }
}

TEST_F(OtpOperations, CalculateAnswersThatAreNotCodesLeaveTheRowEmpty)
{
    open(Transport::usb);
    for (uint8_t slot : {1, 2, 3, 4})
        seed(slot, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, slot), "row"));
    load();
    // The given hex is the whole answer: the code bytes, then the two-byte status word. Slot 4
    // keeps its real answer and shows that bad answers for other rows do not spoil the round.
    ASSERT_TRUE(control("otp-answer calculate:1:12349000")); // 2 code bytes
    ASSERT_TRUE(control("otp-answer calculate:2:01020304050607089000")); // 8 code bytes
    ASSERT_TRUE(control("otp-answer calculate:3:1234566F00")); // another status word
    onQueue([&] { model->refreshOtpPasswords(); });
    EXPECT_TRUE(codes()[0].isEmpty());
    EXPECT_TRUE(codes()[1].isEmpty());
    EXPECT_TRUE(codes()[2].isEmpty());
    EXPECT_EQ(codes()[3].size(), 6);

    // Without a key every row's code goes.
    ASSERT_TRUE(control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 30s));
    settle();
    onQueue([&] { model->refreshOtpPasswords(); });
    // This row had a code before the key left, so an empty one means it was removed. The rows
    // themselves stay in the list.
    EXPECT_TRUE(codes()[3].isEmpty());
}

// Each calculation moves an HOTP counter on; the rounds must not drift it away from the server's.
TEST_F(OtpOperations, HotpIsCalculatedOncePerListLoadTotpInEveryRound)
{
    open(Transport::usb);
    const Bytes secret = secretOf(20, 42);
    seed(1, *setting(OtpType::hotp, HashAlgorithm::sha1, 6, secret, "counter"));
    seed(2, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 7), "time"));
    clearLog();
    load();
    for (int round = 0; round < 3; ++round)
        onQueue([&] { model->refreshOtpPasswords(); });
    EXPECT_EQ(count("D9 04 01"), 1u);
    EXPECT_EQ(count("D9 04 02"), 3u);
    EXPECT_EQ(codes()[0].toStdString(), referenceHotp(EVP_sha1(), secret, 0, 6)) << "kept between rounds";

    // A new load makes new rows without codes, so the HOTP slot is calculated once more, now with
    // counter 1. The two rounds after it still add just one calculation, otherwise the code would
    // be that of counter 2.
    load();
    onQueue([&] { model->refreshOtpPasswords(); });
    onQueue([&] { model->refreshOtpPasswords(); });
    EXPECT_EQ(codes()[0].toStdString(), referenceHotp(EVP_sha1(), secret, 1, 6));
}

TEST_F(OtpOperations, CountdownPostsARoundAtEachHalfMinute)
{
    model = makeModel();
    std::atomic<int> second = 59; // the rounds read the clock on the queue
    model->otpClock = [&second] { return QDateTime(QDate(2026, 1, 2), QTime(10, 11, second), Qt::UTC); };
    ManualClock clock; // the countdown's timer runs on it
    model->setCurPage(NavPage::otp);
    model->setCurPage(NavPage::otpMain);
    ASSERT_TRUE(model->otpPasswordTimer);
    // Opening the list page has already started the timer and its first round. Clearing the log
    // here makes the count below show what the second start adds.
    log.clear();
    model->startOtpPasswordTimer();
    EXPECT_EQ(log.count(Op::refreshOtpPasswords), 0u) << "a second start posts no round";
    // Lets the first round finish, because a round still waiting on the queue would keep the next
    // half minute from posting its own.
    ASSERT_TRUE(runOnQueue(*model, [] {}));

    struct Tick {
        int second;
        uint64_t counter;
        size_t rounds;
    };
    // The counter is 30 minus the second within the half minute: 59 gives 1, 0 gives 30 and 29
    // gives 1. The rounds are running totals, and the repeated second 0 shows that a half minute
    // is not served twice.
    for (const Tick tick : {Tick{59, 1, 0}, Tick{0, 30, 1}, Tick{0, 30, 1}, Tick{29, 1, 1}, Tick{30, 30, 2}}) {
        second = tick.second;
        model->otpTimerTick();
        EXPECT_EQ(model->otpCounter(), tick.counter) << tick.second;
        EXPECT_EQ(log.count(Op::refreshOtpPasswords), tick.rounds) << tick.second;
        ASSERT_TRUE(runOnQueue(*model, [] {})); // the round runs before the next half minute
    }
    // A half minute whose round finds the last one still waiting on the queue adds none.
    std::atomic<bool> release = false;
    model->queue->post([&] {
        while (!release)
            std::this_thread::yield();
    });
    // Passes two half minutes while the queue is held. The first adds a round that has to wait and
    // the second adds none, so the total goes from two to three.
    for (const int at : {29, 30, 29, 30}) {
        second = at;
        model->otpTimerTick();
    }
    release = true;
    ASSERT_TRUE(runOnQueue(*model, [] {}));
    EXPECT_EQ(log.count(Op::refreshOtpPasswords), 3u);
    // The timer's own ticks read the same clock, once a second: the countdown changes no more often.
    second = 45;
    const int64_t ticksBefore = model->otpPasswordTimer->tickCount();
    // One tick falls within 1.1 seconds, and second 45 leaves 15 on the countdown. After three
    // more seconds the clock stands at 4.1, which makes four ticks in all.
    clock.advance(1100ms); // just past the first whole second of the clock
    EXPECT_EQ(model->otpCounter(), 15u);
    clock.advance(3s);
    EXPECT_EQ(model->otpPasswordTimer->tickCount() - ticksBefore, 4) << "one tick a second";

    model->setCurPage(NavPage::otpAdd);
    EXPECT_FALSE(model->otpPasswordTimer);
    log.clear();
    // Second 0 would post a round if a tick still came, so the empty count below is not just a
    // matter of timing.
    second = 0;
    clock.advance(2s);
    settle();
    EXPECT_EQ(log.count(Op::refreshOtpPasswords), 0u) << "no rounds off the list page";
}

// A user going back and forth between the list and its other pages while the key is slow gets one
// list read and one round of codes, not one per visit queued ahead of everything else.
TEST_F(OtpOperations, VisitsWhileTheKeyIsBusyQueueOneReadAndOneRound)
{
    open(Transport::usb);
    seed(1, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "row"));
    model->setCurPage(NavPage::otp);
    // Makes a visit to the list page ask for a read. Without it there might be no read to count.
    model->needUpdateOtpList = true;
    clearLog();
    log.clear();

    std::atomic<bool> release = false;
    model->queue->post([&] {
        while (!release)
            std::this_thread::yield();
    });
    for (int visit = 0; visit < 10; ++visit) {
        model->setCurPage(NavPage::otpMain);
        model->setCurPage(NavPage::otpAdd);
    }
    // The last visit stays on the list page, where the codes are wanted; the ten before it each
    // ended on another page.
    model->setCurPage(NavPage::otpMain);
    release = true;
    settle();
    // The round of codes follows the list read, so a second wait covers work set off by what the
    // first one let land.
    settle();

    EXPECT_EQ(log.count(Op::loadOtpList), 1u);
    EXPECT_LE(log.count(Op::refreshOtpPasswords), 1u);
    EXPECT_EQ(count("D9 03 FF"), 1u) << "the list is read once";
    EXPECT_EQ(listedSlots(), std::vector<int>{1});
    EXPECT_EQ(codes().front().size(), 6) << "the round after the read gave the row its code";
    EXPECT_FALSE(model->loadingOtpList.get());
}

TEST_F(OtpOperations, RoundsStopWhenTheSelectedKeyLeaves)
{
    open(Transport::usb);
    seed(1, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "row"));
    load();
    model->startOtpPasswordTimer();
    ASSERT_TRUE(model->otpPasswordTimer);
    ASSERT_TRUE(control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return !model->selectedDeviceItem(); }, 30s));
    // The timer goes along with the selection, so no later tick can post a round for a key that is
    // no longer there.
    EXPECT_FALSE(model->otpPasswordTimer);
}

// --- OTP PIN ---------------------------------------------------------------------------------------------

TEST_F(OtpOperations, PinAuthenticationChecksCharactersAndSendsOnlyWhatFits)
{
    const std::string sixteen = "0123456789abcdef";
    open(Transport::usb, {"--otp-pin", sixteen}, false);
    const QString lengthText = pinLengthErrorText("2", "16", model->currentLocale.get());
    model->setCurPage(NavPage::otp);
    // Asking for the OTP section leads to its PIN page, because open() was told not to verify the
    // PIN.
    ASSERT_EQ(model->curPage(), NavPage::authOtpPin);
    ASSERT_TRUE(model->otpPinAuthen);
    std::string sixteenWide;
    // Sixteen times a letter of two UTF-8 bytes: within the limit when counted in characters, but
    // 32 bytes long.
    for (int i = 0; i < 16; ++i)
        sixteenWide += "\xC3\xA9";

    struct Case {
        const char* name;
        std::string pin;
        std::optional<QString> message; // none: unlocked
        size_t sent;
    };
    // The length is checked in characters and the size to send in bytes. That is why the wide PIN
    // passes the first check, sends nothing, and is reported as a wrong PIN and not as a length
    // error. The right PIN comes last because it leaves the page.
    const Case cases[] = {
        {"one character", "1", lengthText, 0},
        {"two characters", "12", rawValue(LocaleKey::wrongPin), 1},
        {"seventeen", sixteen + "0", lengthText, 0},
        {"sixteen characters of two bytes", sixteenWide, rawValue(LocaleKey::wrongPin), 0},
        {"wrong", "12345678", rawValue(LocaleKey::wrongPin), 1},
        {"right, sixteen", sixteen, std::nullopt, 1},
    };
    for (const Case& entry : cases) {
        clearLog();
        model->setAuthOtpPin(text(entry.pin));
        // True even for a single character: the length is judged when the PIN is submitted, not
        // while it is typed.
        EXPECT_TRUE(model->otpPinInputDone) << entry.name;
        submit([&] { model->submitOtpPin(); });
        if (entry.message)
            expectMessageText(*entry.message, entry.name);
        else
            expectNoMessage(entry.name);
        EXPECT_EQ(count("D9 05"), entry.sent) << entry.name;
    }
    EXPECT_EQ(model->curPage(), NavPage::otpMain) << "unlocked into the list";
    EXPECT_TRUE(model->authOtpPin().empty()) << "cleared on leaving the page";
}

TEST_F(OtpOperations, PinChangeReportsEveryFailureAsTheOriginalPin)
{
    open(Transport::usb, {}, false);
    model->setCurPage(NavPage::application);
    model->setCurPage(NavPage::changeOtpPin);
    ASSERT_FALSE(model->otpPinAuthen);
    const QString lengthText = pinLengthErrorText("2", "16", model->currentLocale.get());
    struct Case {
        const char* name;
        std::string current, fresh, confirm;
        QString message;
        std::string fault;
    };
    // The first case would also fail as a mismatch, so its text shows that the length is checked
    // first. In the last one, nine letters of two bytes are within 2 to 16 characters but make 18
    // bytes.
    const Case cases[] = {
        {"confirmation of one character", kOtpPin, "1234", "1", lengthText, {}},
        {"different lengths", kOtpPin, "1234", "12345", rawValue(LocaleKey::pinsDoNotMatch), {}},
        {"wrong current", "11112222", "1234", "1234", rawValue(LocaleKey::originalPinIsWrong), {}},
        {"current accepted, new refused", kOtpPin, "1234", "1234", rawValue(LocaleKey::originalPinIsWrong),
            "otp-answer set-pin:6A80"},
        {"new of two-byte characters too long to send", kOtpPin,
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
            rawValue(LocaleKey::originalPinIsWrong), {}},
    };
    for (const Case& entry : cases) {
        if (!entry.fault.empty()) {
            ASSERT_TRUE(control(entry.fault));
        }
        model->setCurrentOtpPin(text(entry.current));
        model->setNewOtpPin(text(entry.fresh));
        model->setConfirmOtpPin(text(entry.confirm));
        EXPECT_TRUE(model->otpPinInputDone);
        submit([&] { model->submitOtpPin(); });
        expectMessageText(entry.message, entry.name);
        EXPECT_EQ(model->curPage(), NavPage::changeOtpPin) << entry.name;
        // Takes the scripted refusal away again, or the successful change after the loop would be
        // refused as well.
        ASSERT_TRUE(control("otp-answer clear"));
    }

    model->setCurrentOtpPin(text(kOtpPin));
    model->setNewOtpPin(text("2468"));
    model->setConfirmOtpPin(text("2468"));
    submit([&] { model->submitOtpPin(); });
    expectMessage(LocaleKey::newPinIsSet, true);
    EXPECT_EQ(model->curPage(), NavPage::application);
    // Asks the key itself, since the box and the change of page prove only what the model
    // believes.
    EXPECT_EQ(onKey([&] { return model->sendOtpCommand(text("2468"), kOtpVerifyPin); }), kIOReturnSuccess);
}

// --- Administrator key and OTP reset ---------------------------------------------------------------------

TEST_F(OtpOperations, AdminKeyFilterKeepsUpToThirtyTwoUpperCaseHexDigits)
{
    model = makeModel();
    struct Case {
        std::string typed;
        std::string kept;
    };
    // The text is cut at the first character that is not a hex digit, and what follows is lost
    // even if it is valid: "AB CDEF" keeps "AB". Small letters become capitals, and a 33rd digit
    // is dropped.
    const Case cases[] = {
        {"AB ", "AB"},
        {"ABg", "AB"},
        {"AB CDEF", "AB"},
        {"ABgCD", "AB"},
        {"abc09f", "ABC09F"},
        {std::string(33, 'a'), std::string(32, 'A')},
        {"AB\xC3\xA9", "AB"},
        {"", ""},
    };
    for (const Case& entry : cases) {
        model->setAuthOtpAdminKey(text(entry.typed));
        model->filterOtpAdminKey();
        EXPECT_EQ(std::string(model->authOtpAdminKey().text()), entry.kept) << entry.typed;
        EXPECT_EQ(model->otpAdminKeyInputDone, entry.kept.size() == 32) << entry.typed;
    }
}

TEST_F(OtpOperations, ResetNeedsTheWholeRightKeyAndLeavesTheConfiguredDefaultPin)
{
    // Stored before open() makes the view model, and different from kOtpPin, so the checks at the
    // end can tell which of the two the reset left on the key.
    QSettings().setValue("otp/defaultOtpPin", "24681357");
    open(Transport::usb);
    seed(1, *setting(OtpType::totp, HashAlgorithm::sha1, 6, secretOf(20, 1), "row"));
    model->setCurPage(NavPage::about);
    model->targetPage = NavPage::home;

    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> sent;
    };
    // A short key is turned down before anything is sent. A wrong one costs the key check alone,
    // and no reset frame follows it.
    const Case failures[] = {
        {"fifteen bytes", std::string(kAdminKey).substr(0, 30), {}},
        {"wrong key", "00112233445566778899AABBCCDDEEFE", {"20 00"}},
    };
    for (const Case& entry : failures) {
        clearLog();
        model->setAuthOtpAdminKey(text(entry.key));
        submit([&] { model->resetOtp(); });
        expectMessage(LocaleKey::otpResetIsFailed, false, entry.name);
        EXPECT_EQ(frames(), entry.sent) << entry.name;
        EXPECT_TRUE(model->authOtpAdminKey().empty()) << entry.name;
    }

    model->setAuthOtpAdminKey(text(kAdminKey));
    submit([&] { model->resetOtp(); });
    expectMessage(LocaleKey::otpResetIsSuccessful, true);
    EXPECT_EQ(model->curPage(), NavPage::home);
    EXPECT_TRUE(model->authOtpAdminKey().empty());
    // The old PIN must fail and the configured one must work; either check alone would miss a
    // reset that did not set the PIN.
    EXPECT_EQ(onKey([&] { return model->sendOtpCommand(text(kOtpPin), kOtpVerifyPin); }), kIOReturnInvalid);
    EXPECT_EQ(onKey([&] { return model->sendOtpCommand(text("24681357"), kOtpVerifyPin); }), kIOReturnSuccess);
    load();
    EXPECT_TRUE(listedSlots().empty());

    ASSERT_TRUE(control("unplug"));
    ASSERT_TRUE(spinUntil([&] { return model->deviceList.get().empty(); }, 30s));
    settle();
    model->setAuthOtpAdminKey(text(kAdminKey));
    submit([&] { model->resetOtp(); });
    // A reset without a key reports a failure, unlike an add without a key, which ends without a
    // message.
    expectMessage(LocaleKey::otpResetIsFailed, false, "no key");
}

} // namespace
