// The FIDO PIN page through the view model's own calls, on the simulated key under both PIN
// protocols and on a key from the environment.
#include "Communication/AuthenToken.h"
#include "Communication/Ctap2.h"
#include "KeyScreens.h"

namespace {

using namespace std::chrono_literals;
using keytest::Transport;

const QString kLength = "PIN length must be 4 to 63 characters";

std::string repeat(const std::string& unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

class PinPage : public KeyScreens {
protected:
    // Fills the set or change page and submits it.
    std::vector<ShownBox> submit(const std::string& current, const std::string& fresh, const std::string& confirm)
    {
        type(model->currentPin, current);
        type(model->newPin, fresh);
        type(model->confirmPin, confirm);
        model->submitPin();
        settle();
        return screen->takeBoxes();
    }

    std::vector<ShownBox> submitAuth(const std::string& pin)
    {
        type(model->authPin, pin);
        model->submitPin();
        settle();
        return screen->takeBoxes();
    }
};

TEST(PinInputFilter, RemovesEverySpaceAndKeepsTheRest)
{
    const struct {
        const char* typed;
        const char* kept;
        bool changed;
    } cases[] = {
        {"1234 5678", "12345678", true},
        {"1234 ", "1234", true},
        {" 1 2 3 4 ", "1234", true},
        {"1234", "1234", false},
        {"", "", false},
        {"pä ss", "päss", true},
    };
    for (const auto& c : cases) {
        SecretBytes text = SecretBytes::fromText(c.typed);
        EXPECT_EQ(MainViewModel::removeSpaces(text), c.changed) << c.typed;
        EXPECT_EQ(text.text(), c.kept) << c.typed;
    }
}

// Setting and changing the PIN with the exact texts and length rules, on a key of each protocol:
// lengths are counted in characters and bounded at 63 bytes, nothing invalid reaches the key, and
// the key's own refusals give their texts. Three wrong PINs block until the key is re-plugged.
TEST_P(PinPage, SetChangeAndAuthenticateWithTheirTexts)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated key over USB; the card runs the same client";
    const std::pair<const char*, PinProtocol> keys[]
        = {{"lumora", PinProtocol::two}, {"lumora-pin-one", PinProtocol::one}};
    for (const auto& [profile, protocol] : keys) {
        SCOPED_TRACE(profile);
        ASSERT_TRUE(open(profile));
        ASSERT_EQ(key()->pinProtocol, protocol);
        ASSERT_FALSE(key()->pinPresent);
        const uint64_t retries = key()->retries;

        model->setCurPage(NavPage::application);
        model->setCurPage(NavPage::setLumoraPin);
        EXPECT_FALSE(model->hasAuthPin.get());
        EXPECT_FALSE(model->hasCurrentPin.get());
        EXPECT_TRUE(model->hasNewPin.get() && model->hasConfirmPin.get());
        type(model->newPin, "1234");
        EXPECT_FALSE(model->pinInputDone.get()) << "no confirmation yet";

        const std::string longest = repeat("7", 63);
        const struct {
            std::string fresh;
            std::string confirm;
            QString message;
        } refused[] = {
            {"123", "123", kLength},
            {longest, longest + "7", kLength}, // a valid PIN with a confirmation too long
            {longest + "7", longest + "7", kLength},
            {repeat("é", 63), repeat("é", 63), kLength}, // 63 characters, 126 bytes
            {"1234", "1243", "PINs do not match"},
        };
        for (const auto& c : refused) {
            EXPECT_EQ(submit("", c.fresh, c.confirm), std::vector{box(LocaleKey::pinSetChange, c.message, false)})
                << c.fresh;
            EXPECT_EQ(model->curPage(), NavPage::setLumoraPin);
        }
        EXPECT_FALSE(key()->pinPresent) << "nothing was sent to the key";

        screen->sawBusy = false;
        EXPECT_EQ(submit("", longest, longest), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
        EXPECT_TRUE(screen->sawBusy);
        EXPECT_FALSE(model->busy.get());
        EXPECT_EQ(model->curPage(), NavPage::application);
        EXPECT_TRUE(key()->pinPresent) << "the entry follows the key";

        model->setCurPage(NavPage::changeLumoraPin);
        EXPECT_TRUE(model->hasCurrentPin.get() && model->hasNewPin.get() && !model->hasAuthPin.get());
        EXPECT_EQ(
            submit("9999", "4321", "4321"), std::vector{box(LocaleKey::pinSetChange, "Original PIN is wrong", false)});
        EXPECT_EQ(key()->retries, retries - 1);
        EXPECT_EQ(submit(longest, longest, longest),
            std::vector{box(LocaleKey::pinSetChange, "Your new PIN must be different from your old PIN", false)});
        EXPECT_EQ(submit(longest, "43 21", "4321 "), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
        EXPECT_EQ(key()->retries, retries);
        EXPECT_EQ(model->curPage(), NavPage::application);

        model->setCurPage(NavPage::keySlot);
        ASSERT_EQ(model->curPage(), NavPage::authLumoraPin);
        EXPECT_TRUE(model->hasAuthPin.get() && !model->hasNewPin.get() && !model->hasCurrentPin.get());
        EXPECT_EQ(submitAuth("123"), std::vector{box(LocaleKey::pinAuthentication, kLength, false)});
        EXPECT_EQ(submitAuth("1111"), std::vector{box(LocaleKey::pinAuthentication, "Wrong PIN", false)});
        EXPECT_EQ(submitAuth("2222"), std::vector{box(LocaleKey::pinAuthentication, "Wrong PIN", false)});
        const auto blocked
            = std::vector{box(LocaleKey::pinAuthentication, "Wrong PIN.  Please re-insert the Lumora to retry", false)};
        EXPECT_EQ(submitAuth("3333"), blocked) << "the third wrong PIN in a row";
        EXPECT_EQ(submitAuth("4321"), blocked) << "blocked until the key is re-plugged, even with the right PIN";
        EXPECT_EQ(model->curPage(), NavPage::authLumoraPin);

        const DeviceItemRef before = key();
        ASSERT_TRUE(control("replug"));
        ASSERT_TRUE(spinUntil([&] { return key() && key() != before; }, 20s));
        settle();
        authenticate(NavPage::keySlot, "4321");
        EXPECT_EQ(screen->takeBoxes(), std::vector<ShownBox>{}) << "a token obtained shows no box";
        EXPECT_EQ(model->curPage(), NavPage::keySlotMain);

        // The token goes with the key it came from.
        const auto tokenHeld = [&] {
            bool held = true;
            EXPECT_TRUE(runOnQueue(*model, [&] { held = !model->authenToken->token.empty(); }));
            return held;
        };
        EXPECT_TRUE(tokenHeld());
        const DeviceItemRef authenticated = key();
        ASSERT_TRUE(control("replug"));
        ASSERT_TRUE(spinUntil([&] { return key() && key() != authenticated; }, 20s));
        settle();
        EXPECT_FALSE(tokenHeld());
        close();
    }
}

// A key without a PIN opened for authentication asks only for the new PIN, sets it, takes the
// token with it and goes on without a box; a key that demands a change shows all four inputs and
// needs the current, new and confirmation PINs.
TEST_P(PinPage, AuthenticationSetsAFirstPinAndHonoursAForcedChange)
{
    if (external())
        GTEST_SKIP() << "needs the simulated key";
    ASSERT_TRUE(open(overUsb() ? "lumora" : "lumora-nfc"));
    model->setCurPage(NavPage::keySlot);
    ASSERT_EQ(model->curPage(), NavPage::authLumoraPin);
    EXPECT_FALSE(model->hasAuthPin.get() || model->hasCurrentPin.get());
    EXPECT_TRUE(model->hasNewPin.get() && model->hasConfirmPin.get());
    EXPECT_EQ(submit("", "2468", "2468"), std::vector<ShownBox>{});
    EXPECT_EQ(model->curPage(), NavPage::keySlotMain);
    EXPECT_EQ(model->authPin.get().text(), "") << "cleared when the page was left";
    EXPECT_TRUE(key()->pinPresent);
    close();

    ASSERT_TRUE(open(overUsb() ? "lumora" : "lumora-nfc", {"--pin", "1357", "--force-pin-change"}));
    ASSERT_TRUE(key()->forcePinChange);
    model->setCurPage(NavPage::keySlot);
    EXPECT_TRUE(model->forcePinChangeAuthen.get());
    EXPECT_TRUE(
        model->hasAuthPin.get() && model->hasCurrentPin.get() && model->hasNewPin.get() && model->hasConfirmPin.get());
    type(model->authPin, "1357");
    EXPECT_FALSE(model->pinInputDone.get()) << "the authentication input alone does not do";
    type(model->currentPin, "1357");
    type(model->newPin, "8642");
    type(model->confirmPin, "8642");
    EXPECT_TRUE(model->pinInputDone.get());
    model->submitPin();
    settle();
    EXPECT_EQ(screen->takeBoxes(), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
    EXPECT_EQ(model->curPage(), NavPage::keySlotMain);
    EXPECT_FALSE(key()->forcePinChange);
}

// A key that keeps its minimum PIN length to itself is held to CTAP's default of 4, and its
// policy's refusal of a first or a changed PIN is told as the length it wants.
TEST_P(PinPage, KeyWithoutAPublishedMinimumGetsTheDefaultAndTheLengthMessage)
{
    if (external() || !overUsb())
        GTEST_SKIP() << "the simulated preview key over USB";
    ASSERT_TRUE(open("lumora-preview", {"--min-pin-length", "6"}));
    EXPECT_EQ(key()->minPinLength, 4u);
    model->setCurPage(NavPage::application);
    model->setCurPage(NavPage::setLumoraPin);
    for (const char* pin : {"12", "2468"}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(submit("", pin, pin), std::vector{box(LocaleKey::pinSetChange, kLength, false)});
        EXPECT_FALSE(key()->pinPresent);
    }
    EXPECT_EQ(submit("", "246810", "246810"), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
    EXPECT_TRUE(key()->pinPresent);

    // A change to a PIN below that minimum is refused for its length, as a first PIN is; only the
    // old PIN again has to be different.
    model->setCurPage(NavPage::changeLumoraPin);
    EXPECT_EQ(submit("246810", "12345", "12345"), std::vector{box(LocaleKey::pinSetChange, kLength, false)});
    EXPECT_EQ(submit("246810", "246810", "246810"),
        std::vector{box(LocaleKey::pinSetChange, "Your new PIN must be different from your old PIN", false)});
    EXPECT_EQ(submit("246810", "135790", "135790"), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
}

// An exchange that fails is no wrong PIN: it is told as such, the key's retries stay and the same
// PIN works at once.
TEST_P(PinPage, FailedExchangeIsNoWrongPin)
{
    if (external())
        GTEST_SKIP() << "injects a fault: only the simulated key";
    ASSERT_TRUE(open(overUsb() ? "lumora" : "lumora-nfc", {"--pin", "1357"}));
    const uint64_t retries = key()->retries;
    model->setCurPage(NavPage::keySlot);
    ASSERT_EQ(model->curPage(), NavPage::authLumoraPin);
    settle(); // nothing else of the page reaches the key after the fault is planned
    ASSERT_TRUE(control("fault error-answer@1"));
    EXPECT_EQ(submitAuth("1357"),
        std::vector{box(LocaleKey::pinAuthentication, "Communication with the Lumora failed", false)});
    EXPECT_EQ(key()->retries, retries);
    EXPECT_EQ(model->curPage(), NavPage::authLumoraPin);
    EXPECT_EQ(submitAuth("1357"), std::vector<ShownBox>{});
    EXPECT_EQ(model->curPage(), NavPage::keySlotMain);
}

// Any key: change the PIN and back, and authenticate after a wrong PIN, which costs one retry;
// the key keeps the PIN it came with and its retry counter.
TEST_P(PinPage, ChangeAndAuthenticateOnAnyKey)
{
    const std::string pin(keytest::testPin().text());
    ASSERT_TRUE(open(overUsb() ? "lumora-pin-two-one" : "lumora-nfc"));
    if (!key()->pinPresent) {
        model->setCurPage(NavPage::application);
        model->setCurPage(NavPage::setLumoraPin);
        ASSERT_EQ(submit("", pin, pin), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
    }
    const uint64_t retries = key()->retries;
    ASSERT_GT(retries, 2u) << "the key's PIN is nearly blocked";
    const std::string other = pin == "135790" ? "975310" : "135790";
    model->setCurPage(NavPage::application);
    model->setCurPage(NavPage::changeLumoraPin);
    ASSERT_EQ(submit(pin, other, other), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});
    model->setCurPage(NavPage::changeLumoraPin);
    ASSERT_EQ(submit(other, pin, pin), std::vector{box(LocaleKey::pinSetChange, "New PIN is set", true)});

    model->setCurPage(NavPage::keySlot);
    EXPECT_EQ(submitAuth(other), std::vector{box(LocaleKey::pinAuthentication, "Wrong PIN", false)});
    EXPECT_EQ(key()->retries, retries - 1);
    EXPECT_EQ(submitAuth(pin), std::vector<ShownBox>{});
    EXPECT_EQ(model->curPage(), NavPage::keySlotMain);
    model->setCurPage(NavPage::home);
    settle();
    EXPECT_EQ(key()->retries, retries);
}

INSTANTIATE_TEST_SUITE_P(Transports, PinPage, ::testing::Values(Transport::usb, Transport::card), transportCase);

} // namespace
