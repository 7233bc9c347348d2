// The credential pages through the view model's own calls: listing with counts, Select All, and
// deletion after a touch, on the simulated key and on a key from the environment.
#include "Communication/AuthenToken.h"
#include "Communication/Ctap2.h"
#include "Communication/ResidentCredentials.h"
#include "KeyScreens.h"

#include "support/Files.h"

#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using keytest::Transport;

class CredentialPages : public KeyScreens {
protected:
    // The key with the test PIN.
    void givePin()
    {
        if (key()->pinPresent)
            return;
        ASSERT_EQ(onKey([&] { return model->ctap2->setPin(keytest::testPin()); }), kIOReturnSuccess);
        ASSERT_TRUE(runOnQueue(*model, [&] { model->refreshDeviceItems(key()); }));
    }

    // One discoverable credential of the relying party, made with a token of its own.
    void makeCredential(const std::string& rpId, uint8_t user, bool named = true, const std::string& name = {})
    {
        ASSERT_EQ(onKey([&] {
            AuthenToken authen(*model->ctap2);
            const IoReturn token = authen.getToken(keytest::testPin(), Permission::makeCredential);
            if (token != kIOReturnSuccess)
                return token;
            return keytest::makeResidentCredential(*model->ctap2, authen.token, *authen.sharedSecret, rpId,
                {user, user}, "user" + std::to_string(user), named, name);
        }),
            kIOReturnSuccess);
    }

    // The listed rows of the relying parties, in the list's order.
    std::vector<RpItem> rowsOf(const std::vector<std::string>& rpIds) const
    {
        std::vector<RpItem> rows;
        for (const RpItem& row : model->rpList.get()) {
            if (std::find(rpIds.begin(), rpIds.end(), row.id.toStdString()) != rpIds.end())
                rows.push_back(row);
        }
        return rows;
    }

    // Checks a row as its check box does.
    void check(const QString& credentialId, bool checked)
    {
        RpItem changed;
        model->rpList.modify([&](std::vector<RpItem>& list) {
            for (RpItem& row : list) {
                if (row.credentialId == credentialId) {
                    row.isChecked = checked;
                    changed = row;
                }
            }
        });
        model->rpItemCheckedChanged(changed);
    }

    static std::vector<QString> users(const std::vector<RpItem>& rows)
    {
        std::vector<QString> names;
        for (const RpItem& row : rows)
            names.push_back(row.userName);
        return names;
    }
};

// Three relying parties, one of them with four credentials, one without a name and one named by a
// blank: listed with their names, counted, deleted last first by identity, and a deletion that
// fails half-way keeps the rows it did not reach and says so. The key keeps none of the test's
// credentials.
TEST_P(CredentialPages, ListCountAndDeleteTheCheckedCredentials)
{
    ASSERT_TRUE(open(overUsb() ? "lumora" : "lumora-nfc"));
    givePin();
    const std::string suffix = std::to_string(::getpid());
    const std::string single = "one" + suffix + ".example";
    const std::string many = "four" + suffix + ".example";
    const std::string blank = "blank" + suffix + ".example";
    const std::vector<std::string> ours{single, many, blank};
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } cleanup{[&] {
        onKey([&] {
            keytest::CredentialCleanup::removeCredentials(*model->ctap2, ours);
            return kIOReturnSuccess;
        });
    }};

    // The counts before the test's credentials, from a first visit.
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->curPage(), NavPage::keySlotMain);
    const QStringList before = model->credentialCountInfo.get().split('/');
    ASSERT_EQ(before.size(), 2);
    const uint64_t existing = before[0].toULongLong();
    const uint64_t maximum = before[1].toULongLong();
    EXPECT_EQ(model->isSelectAllRpsEnabled.get(), existing != 0);
    if (!external()) {
        EXPECT_EQ(model->credentialCountInfo.get(), "0/25");
    }

    makeCredential(single, 1, false);
    for (uint8_t user = 2; user <= 5; ++user)
        makeCredential(many, user);
    makeCredential(blank, 6, true, " ");
    model->setCurPage(NavPage::home);
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->curPage(), NavPage::keySlotMain);
    EXPECT_FALSE(model->loadingRpList.get());
    EXPECT_EQ(model->credentialCountInfo.get(), QStringLiteral("%1/%2").arg(existing + 6).arg(maximum));
    EXPECT_TRUE(model->isSelectAllRpsEnabled.get());

    const std::vector<RpItem> listed = rowsOf(ours);
    ASSERT_EQ(listed.size(), 6u);
    for (const RpItem& row : listed) {
        const std::string id = row.id.toStdString();
        EXPECT_EQ(row.idHash.toStdString(), hexString(sha256(Bytes(id.begin(), id.end()))));
        EXPECT_FALSE(row.isChecked);
        EXPECT_EQ(row.credType, "public-key");
        EXPECT_EQ(row.credentialId, row.credentialId.toUpper());
        // A relying party without a name, or with a blank one, is shown by its id.
        if (row.id.toStdString() != many) {
            EXPECT_EQ(row.name, row.id);
        }
    }
    std::vector<RpItem> four = rowsOf({many});
    ASSERT_EQ(four.size(), 4u) << "one begin and three next requests";
    std::vector<QString> names = users(four);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QString>{"user2", "user3", "user4", "user5"}));

    // Select All follows the rows: off when one is unchecked, without unchecking the others.
    for (const RpItem& row : model->rpList.get())
        check(row.credentialId, true);
    EXPECT_TRUE(model->selectAllRpItems());
    check(four[0].credentialId, false);
    EXPECT_FALSE(model->selectAllRpItems());
    EXPECT_EQ(std::count_if(model->rpList.get().begin(), model->rpList.get().end(),
                  [](const RpItem& row) { return row.isChecked; }),
        static_cast<long>(model->rpList.get().size()) - 1);
    for (const RpItem& row : model->rpList.get())
        check(row.credentialId, false);

    // Rows 1 and 3 of the four: the later goes first; both leave, and the counts follow.
    check(four[1].credentialId, true);
    check(four[3].credentialId, true);
    model->deleteRpCredentials();
    settle();
    EXPECT_EQ(users(rowsOf({many})), (std::vector<QString>{four[0].userName, four[2].userName}));
    EXPECT_EQ(model->credentialCountInfo.get(), QStringLiteral("%1/%2").arg(existing + 4).arg(maximum));
    EXPECT_EQ(model->touchPromptText.get(), LocaleKey::touchYourLumora);
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{}) << "a deletion that succeeds shows no message";
    EXPECT_FALSE(model->selectAllRpItems());

    if (!external()) {
        // The second deletion's answer is lost: the row deleted first is gone, the one whose answer
        // was lost and the one before it stay. Answers from here: selection, delete, counts, delete.
        const std::vector<RpItem> left = rowsOf(ours);
        ASSERT_EQ(left.size(), 4u);
        for (const RpItem& row : left)
            check(row.credentialId, true);
        ASSERT_TRUE(control("fault error-answer@4"));
        model->deleteRpCredentials();
        settle();
        std::vector<QString> kept;
        for (const RpItem& row : rowsOf(ours))
            kept.push_back(row.credentialId);
        EXPECT_EQ(kept, (std::vector<QString>{left[0].credentialId, left[1].credentialId, left[2].credentialId}));
        EXPECT_TRUE(model->selectAllRpItems()) << "every remaining row is checked";
        EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::delete_, "Credential deletion failed", false)});

        // The lost answer's deletion may have happened on the key: the list is read again.
        model->setCurPage(NavPage::home);
        authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
        ASSERT_FALSE(rowsOf(ours).empty());
        for (const RpItem& row : model->rpList.get())
            check(row.credentialId, true);
        model->deleteRpCredentials();
        settle();
        EXPECT_TRUE(rowsOf(ours).empty());
        EXPECT_FALSE(model->selectAllRpItems()) << "no rows left";
        EXPECT_EQ(model->credentialCountInfo.get(), "0/25");
    }
}

// A key that offers credential management only in its preview form is asked for its touch with
// the dummy registration, whose refusal after the touch still lets the deletion go on.
TEST_P(CredentialPages, PreviewKeyDeletesAfterTheDummyTouch)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated preview key over USB";
    ASSERT_TRUE(open("lumora-preview", {"--pin", std::string(keytest::testPin().text())}));
    ASSERT_TRUE(key()->fido2Pre);
    makeCredential("preview.example", 9);
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->rpList.get().size(), 1u);
    EXPECT_EQ(model->credentialCountInfo.get(), "1/25");
    check(model->rpList.get()[0].credentialId, true);
    model->deleteRpCredentials();
    settle();
    EXPECT_TRUE(model->rpList.get().empty());
    EXPECT_EQ(model->credentialCountInfo.get(), "0/25");
}

// A touch that never comes (the key's time-out answered as CTAP 2.1-PRE keys answer it) or that
// the user cancels is no presence: the credential stays. Only the time-out is told.
TEST_P(CredentialPages, PreviewKeyKeepsTheCredentialWithoutATouch)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated preview key over USB";
    ASSERT_TRUE(open("lumora-preview",
        {"--pin", std::string(keytest::testPin().text()), "--quirk", "action-timeout", "--user-timeout", "1000"}));
    makeCredential("untouched.example", 9);
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->rpList.get().size(), 1u);
    ASSERT_TRUE(control("touch never"));
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "timed out");
        check(model->rpList.get()[0].credentialId, true);
        model->deleteRpCredentials();
        if (cancelled) {
            ASSERT_TRUE(spinUntil([&] { return model->waitUserTouch.get(); }, 20s));
            model->cancelKeyWait();
        }
        settle();
        EXPECT_EQ(model->rpList.get().size(), 1u) << "not deleted";
        EXPECT_EQ(model->credentialCountInfo.get(), "1/25");
        const std::vector<ShownBox> told = cancelled
            ? std::vector<ShownBox>{}
            : std::vector{box(LocaleKey::delete_, "Credential deletion failed", false)};
        EXPECT_EQ(screen->takeBoxes(), told);
    }
    ASSERT_TRUE(control("touch auto:50"));
    model->deleteRpCredentials();
    settle();
    EXPECT_TRUE(model->rpList.get().empty());
}

// Quitting while the key waits for a touch cancels that wait: the key itself would wait two
// minutes more.
TEST_P(CredentialPages, QuittingCancelsTheTouchWait)
{
    if (external())
        GTEST_SKIP() << "the simulated key";
    ASSERT_TRUE(open(overUsb() ? "lumora" : "lumora-nfc",
        {"--pin", std::string(keytest::testPin().text()), "--user-timeout", "120000"}));
    makeCredential("quit.example", 7);
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->rpList.get().size(), 1u);
    check(model->rpList.get()[0].credentialId, true);
    ASSERT_TRUE(control("touch never"));
    model->deleteRpCredentials();
    ASSERT_TRUE(spinUntil([&] { return model->waitUserTouch.get(); }, 20s));
    model->shutdown();
    EXPECT_FALSE(control("waited timed-out")) << "ended by the cancel, not by the key's time-out";
}

// A list the key did not answer in full is never shown as the key's list: no 0/0 for counts that
// did not come, no empty list for relying parties that did not come, and the user hears of it.
// An answer that never comes ends the walk: no further request waits for a key that no longer
// answers. A key that answers that it holds nothing has an empty list, without a message.
TEST_P(CredentialPages, AListThatCouldNotBeReadSaysSo)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key over USB";
    ASSERT_TRUE(open("lumora", {"--pin", std::string(keytest::testPin().text())}));
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    EXPECT_TRUE(model->rpList.get().empty());
    EXPECT_FALSE(model->rpListUnread.get()) << "the key answered that it holds nothing";
    EXPECT_EQ(model->credentialCountInfo.get(), "0/25");
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});

    for (uint8_t user = 1; user <= 4; ++user)
        makeCredential("walk.example", user);
    model->setCurPage(NavPage::home);
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->rpList.get().size(), 4u);

    // Answers from here: counts, relying parties, first credential, next credential. The late
    // answer goes last, as the key stays busy with it.
    const struct {
        const char* what;
        const char* fault;
        std::chrono::milliseconds answerLimit;
        size_t rows;
        bool unread;
        const char* counts;
    } cases[] = {
        {"a credential's answer lost: nothing after it", "drop-packet@4", 1s, 1, true, "4/25"},
        {"the counts refused: unknown, not 0/0", "error-answer@1", 5s, 4, false, ""},
        {"the relying parties answered late: not an empty list", "slow-answer:1500@2", 300ms, 0, true, "4/25"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        hid.setResponseTimeout(row.answerLimit);
        ASSERT_TRUE(control(std::string("fault ") + row.fault));
        model->needUpdateRpList = true;
        model->setCurPage(NavPage::keySlotMain);
        settle();
        EXPECT_EQ(model->rpList.get().size(), row.rows);
        EXPECT_EQ(model->rpListUnread.get(), row.unread);
        EXPECT_FALSE(model->loadingRpList.get());
        EXPECT_EQ(model->credentialCountInfo.get(), row.counts);
        EXPECT_EQ(
            screen->takeBoxes(), std::vector{box(LocaleKey::keySlot, "Communication with the Lumora failed", false)});
    }
}

// pcscd powers a card down once no program has been connected for a moment, and a key on a
// reader loses its PIN token with its power: while the view model holds a token for a key on a
// reader, the card stays powered, so the user may take their time before deleting.
TEST_P(CredentialPages, AKeyOnAReaderKeepsItsTokenWhileTheUserTakesTheirTime)
{
    if (external() || overUsb())
        GTEST_SKIP() << "the simulated key on a reader";
    QTemporaryDir folder;
    const std::string apduLog = folder.filePath(QStringLiteral("apdu.log")).toStdString();
    ASSERT_TRUE(open("lumora-nfc", {"--pin", std::string(keytest::testPin().text()), "--apdu-log", apduLog}));
    makeCredential("idle.example", 3);
    authenticate(NavPage::keySlot, std::string(keytest::testPin().text()));
    ASSERT_EQ(model->rpList.get().size(), 1u);

    // Longer than pcscd waits before it powers an idle card down.
    const size_t logged = readFile(apduLog).size();
    const bool poweredOff
        = spinUntil([&] { return readFile(apduLog).substr(logged).find("power-off") != std::string::npos; }, 4s);
    EXPECT_FALSE(poweredOff) << "the card was powered down while the token was held";

    check(model->rpList.get()[0].credentialId, true);
    model->deleteRpCredentials();
    settle();
    EXPECT_TRUE(model->rpList.get().empty());
    EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{});

    // Once the token is given up, the card may rest again.
    model->setCurPage(NavPage::home);
    ASSERT_TRUE(runOnQueue(*model, [&] { model->dropPinToken(); }));
    const size_t later = readFile(apduLog).size();
    EXPECT_TRUE(spinUntil([&] { return readFile(apduLog).substr(later).find("power-off") != std::string::npos; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, CredentialPages, ::testing::Values(Transport::usb, Transport::card), transportCase);

} // namespace
