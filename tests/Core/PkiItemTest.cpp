/*
 * These tests check how a PKCS#11 token's raw fields become display text, and how that text
 * reaches a main-thread object without the main thread reading the token. A fake client supplies a
 * CK_TOKEN_INFO or nothing, readPkiToken turns that into a plain state, and PkiItem publishes the
 * state through getters and signals. The refresh tests use a real SerialQueue, so they must spin
 * the event loop before they look at a result. The last two tests cover lifetime: an item released
 * on another thread, and an item gone before its read has come back.
 */
#include "Core/PkiItem.h"
#include "Core/PkiTexts.h"

#include "Platform/SerialQueue.h"
#include "support/QtTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {

// PKCS#11 text fields have a fixed width, are padded with blanks and have no terminating zero.
// "LYX" in the 16-byte model field becomes three letters and 13 spaces; text longer than the field
// is cut at N bytes.
template <size_t N> void fill(CK_UTF8CHAR (&field)[N], const char* text)
{
    std::memset(field, ' ', N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// A loaded client with one token, or none; remembers on which thread it was asked.
class FakePkiClient : public NoTokenPkiClient {
public:
    // Pass std::nullopt for a client whose library is loaded but whose token cannot be read.
    explicit FakePkiClient(std::optional<CK_TOKEN_INFO> token)
        : m_token(token)
    {
    }
    bool loaded() const override { return true; }
    KyvPkiError lastError() const override { return KyvPkiError::none; }
    void setPcscMonitor(PcscMonitor*) override { }
    void reloadLibrary() override { }
    std::vector<PSlot> refreshSlots() override { return {}; }
    std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID slot) override
    {
        askedSlot = slot;
        askedOn = std::this_thread::get_id();
        return m_token;
    }

    // Atomic because a refresh writes it on the queue's thread. askedOn is a plain field, so read
    // it only once the result is back on the main thread.
    std::atomic<CK_SLOT_ID> askedSlot = 0;
    std::thread::id askedOn;

private:
    std::optional<CK_TOKEN_INFO> m_token;
};

CK_TOKEN_INFO tokenInfo(const char* label)
{
    CK_TOKEN_INFO info{};
    fill(info.label, label);
    fill(info.serialNumber, "0123456789");
    fill(info.model, "LYX");
    info.firmwareVersion = {2, 5};
    info.ulMinPinLen = 6;
    info.ulMaxPinLen = 16;
    return info;
}

// An empty state still carries the slot that was asked for, so callers can tell which slot turned
// out to be empty.
void expectEmpty(const PkiTokenState& token, CK_SLOT_ID slot)
{
    EXPECT_EQ(token.slot, slot);
    EXPECT_TRUE(
        token.lbl.isEmpty() && token.serialNumber.isEmpty() && token.firmware.isEmpty() && token.model.isEmpty());
    EXPECT_EQ(token.minPinLen, 0u);
    EXPECT_EQ(token.maxPinLen, 0u);
    EXPECT_FALSE(token.isValid);
}

TEST(PkiTextsTest, FirmwareVersionText)
{
    // The minor number is written with two digits, so 5 gives "1.05" and stays distinct from 50;
    // zero alone stays a single digit. Above 99 it no longer fits, and the whole version is
    // reported as invalid.
    const std::pair<CK_VERSION, const char*> cases[] = {
        {{1, 0}, "1.0"},
        {{1, 5}, "1.05"},
        {{2, 10}, "2.10"},
        {{3, 99}, "3.99"},
        {{3, 100}, "Invalid version"},
        {{0, 255}, "Invalid version"},
    };
    for (auto [version, text] : cases)
        EXPECT_EQ(firmwareVersionText(version), QString::fromLatin1(text)) << text;
}

TEST(PkiTextsTest, FixedFieldsAreTrimmedUtf8)
{
    CK_UTF8CHAR field[32];
    fill(field, "\t My token");
    EXPECT_EQ(stringFromFixedChars32(field), QStringLiteral("My token"));
    std::memset(field, 0, sizeof field);
    // Padding with zero bytes must work as well as padding with blanks. The text takes 11 bytes:
    // six for "Jeton ", two for each é and one for the t, so index 10 is the second byte of the
    // last é.
    std::memcpy(field, "Jeton \xc3\xa9t\xc3\xa9", 11);
    EXPECT_EQ(stringFromFixedChars32(field), QStringLiteral("Jeton été"));
    field[10] = 0; // the last character cut in half
    EXPECT_EQ(stringFromFixedChars32(field), QString());
    fill(field, "");
    EXPECT_EQ(stringFromFixedChars32(field), QString());
    // One malformed byte rejects the whole field; the readable part around it is not kept.
    fill(field, "bad \xff byte");
    EXPECT_EQ(stringFromFixedChars32(field), QString());

    CK_UTF8CHAR shortField[16];
    fill(shortField, "SN 42");
    EXPECT_EQ(stringFromFixedChars16(shortField), QStringLiteral("SN 42"));
}

TEST(PkiItemTest, ReadWithoutClientLibraryOrTokenIsEmpty)
{
    expectEmpty(readPkiToken(nullptr, 3), 3);
    NoTokenPkiClient standIn;
    expectEmpty(readPkiToken(&standIn, 4), 4);
    FakePkiClient unreadable(std::nullopt);
    expectEmpty(readPkiToken(&unreadable, 5), 5);
    // Shows that the client really was asked, so the empty state comes from its missing answer and
    // not from an earlier exit.
    EXPECT_EQ(unreadable.askedSlot, 5u);
}

TEST(PkiItemTest, ReadOfAToken)
{
    FakePkiClient client(tokenInfo("Alice"));
    const PkiTokenState token = readPkiToken(&client, 2);
    EXPECT_EQ(token.slot, 2u);
    EXPECT_EQ(token.lbl, QStringLiteral("Alice"));
    EXPECT_EQ(token.serialNumber, QStringLiteral("0123456789"));
    EXPECT_EQ(token.model, QStringLiteral("LYX"));
    EXPECT_EQ(token.firmware, QStringLiteral("2.05"));
    EXPECT_EQ(token.minPinLen, 6u);
    EXPECT_EQ(token.maxPinLen, 16u);
    EXPECT_TRUE(token.isValid);
}

TEST(PkiItemTest, DisplayLabelOfAnEmptyOrBlankLabelIsBlankToken)
{
    // Three blanks are trimmed to nothing, so this label takes the same path as an empty one.
    FakePkiClient blank(tokenInfo("   "));
    PkiItem item(readPkiToken(&blank, 1));
    EXPECT_EQ(item.lbl(), QString());
    EXPECT_EQ(item.displayLabel(), QStringLiteral("Blank Token"));

    QSignalSpy changed(&item, &PkiItem::lblChanged);
    item.setLbl(QStringLiteral("Bob"));
    EXPECT_EQ(item.displayLabel(), QStringLiteral("Bob"));
    EXPECT_EQ(changed.count(), 1);
}

// The read happens on the work queue, where the reader lock may be taken, and the result comes
// back to the main thread; the main thread never waits for the lock.
TEST(PkiItemTest, RefreshReadsOnTheQueueAndPublishesOnTheMainThread)
{
    auto unreadable = std::make_shared<FakePkiClient>(std::nullopt);
    FakePkiClient present(tokenInfo("Alice"));
    // The item starts out valid with the label "Alice", so that the refresh to an empty state is a
    // visible change to wait for and emits lblChanged.
    PkiItem item(readPkiToken(&present, 1));
    QSignalSpy changed(&item, &PkiItem::lblChanged);
    SerialQueue queue("pki-item-test");

    item.refresh(7, unreadable, queue);
    // The slot changes at once, before the queued read has delivered anything.
    EXPECT_EQ(item.slot(), 7u);
    ASSERT_TRUE(spinUntil([&] { return !item.isValid(); }, 3000ms));
    EXPECT_NE(unreadable->askedOn, std::this_thread::get_id());
    EXPECT_EQ(unreadable->askedSlot, 7u);
    expectEmpty(PkiTokenState{.slot = item.slot(),
                    .minPinLen = item.minPinLen(),
                    .maxPinLen = item.maxPinLen(),
                    .lbl = item.lbl(),
                    .serialNumber = item.serialNumber(),
                    .firmware = item.firmware(),
                    .model = item.model(),
                    .isValid = item.isValid()},
        7);
    EXPECT_EQ(changed.count(), 1);

    // The item is already invalid here, so isValid() cannot show when the second refresh ends; the
    // refreshed signal can, even though the token fields stay empty.
    QSignalSpy refreshed(&item, &PkiItem::refreshed);
    item.refresh(8, nullptr, queue);
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() == 1; }, 3000ms));
    EXPECT_EQ(item.slot(), 8u);
    EXPECT_FALSE(item.isValid());
}

// A job on the work queue may hold the last reference of an item the list dropped meanwhile: the
// item, a main-thread object, still ends on the main thread.
TEST(PkiItemTest, TheLastReleaseOffTheMainThreadEndsTheItemOnTheMainThread)
{
    std::shared_ptr<PkiItem> item = PkiItem::make(PkiTokenState{});
    std::atomic<bool> destroyed = false;
    std::atomic<bool> destroyedOnMain = false;
    const auto mainThread = std::this_thread::get_id();
    // Connected without a context object, the lambda runs directly on the thread that destroys the
    // item, which is what the test needs to record. It stores destroyedOnMain first, so that
    // whoever sees destroyed set can rely on the other flag.
    QObject::connect(item.get(), &QObject::destroyed, [&] {
        destroyedOnMain = std::this_thread::get_id() == mainThread;
        destroyed = true;
    });
    // The move leaves the test without a reference, so the reset inside the thread is the last
    // release.
    std::thread([held = std::move(item)]() mutable { held.reset(); }).join();
    ASSERT_TRUE(spinUntil([&] { return destroyed.load(); }, 3000ms));
    EXPECT_TRUE(destroyedOnMain);
}

TEST(PkiItemTest, ARefreshOutlivingItsItemDoesNothing)
{
    auto client = std::make_shared<FakePkiClient>(tokenInfo("Alice"));
    SerialQueue queue("pki-item-test");
    auto item = std::make_unique<PkiItem>(PkiTokenState{});
    item->refresh(1, client, queue);
    item.reset();
    queue.run([] {});
    QCoreApplication::processEvents(); // the hop back, posted before the queue ran on, finds the item gone
    // Slot 1 shows that the read did run without its item, so the test covers a result with no
    // receiver and not a job that was dropped.
    EXPECT_EQ(client->askedSlot, 1u);
}

} // namespace
