// The OTP code display on its own: which character each box shows, and when the characters
// blink, driven by a counter as the slot list feeds it.
#include "Views/Keys/OtpDisplayView.h"

#include "support/QtTestSupport.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

TEST(OtpCodeDisplay, OneCharacterPerBoxAndNoneBeyondTheDigits)
{
    struct Row {
        const char* password;
        int digits;
        QStringList shown;
        int width;
    };
    const Row rows[] = {
        {"123456", 6, {"1", "2", "3", "4", "5", "6"}, 6 * 30 + 5 * 4},
        {"1234", 6, {"1", "2", "3", "4", "", ""}, 6 * 30 + 5 * 4},
        {"", 8, {"", "", "", "", "", "", "", ""}, 8 * 30 + 7 * 4},
        {"12345678", 6, {"1", "2", "3", "4", "5", "6"}, 6 * 30 + 5 * 4},
        {"123456", 0, {}, 0},
        {"e\xCC\x81"
         "1",
            2, {"e\xCC\x81", "1"}, 2 * 30 + 4},
    };
    for (const Row& row : rows) {
        OtpDisplayView display(QString::fromUtf8(row.password), row.digits, 12, 5);
        EXPECT_EQ(display.shownCharacters(), row.shown) << row.password << " in " << row.digits;
        EXPECT_EQ(display.sizeHint().width(), row.width) << row.digits;
        if (row.digits > 0) {
            EXPECT_EQ(display.sizeHint().height(), 48);
        }
    }
}

TEST(OtpCodeDisplay, BlinksFromTheThresholdDownToOne)
{
    struct Row {
        uint64_t counter;
        int threshold;
        bool blinks;
    };
    const Row rows[] = {
        {0, 5, false},
        {6, 5, false},
        {5, 5, true},
        {3, 5, true},
        {1, 5, true},
        {30, 5, false},
        {3, -1, false},
        {0, 0, false},
    };
    for (const Row& row : rows) {
        // Created with the counter already there: it decides at once.
        OtpDisplayView display(QStringLiteral("123456"), 6, row.counter, row.threshold);
        EXPECT_EQ(display.isBlinking(), row.blinks) << row.counter << " / " << row.threshold;
        EXPECT_TRUE(display.charactersVisible());
    }
}

TEST(OtpCodeDisplay, CharactersHideHalfASecondAfterTheStartAndShowAgainWhenTheWindowTurns)
{
    using Clock = std::chrono::steady_clock;
    OtpDisplayView display(QStringLiteral("123456"), 6, 6, 5);
    display.show();
    auto started = Clock::now();
    display.setCounter(5);
    ASSERT_TRUE(display.isBlinking());
    ASSERT_TRUE(spinUntil([&] { return !display.charactersVisible(); }, 10s));
    EXPECT_GE(Clock::now() - started, 450ms) << "no toggle at the start: hidden 0.5 s later";

    // Equal writes (ten a second from the view model) and steps inside the window keep the
    // phase: shown again 0.5 s after hiding, not 0.5 s after the writes. A timer of the same
    // loop set 0.6 s after the hiding was seen fires after a toggle in phase and before one
    // that the writes put off; timers that fall due together fire in the order they fall due,
    // so a busy machine does not change which comes first.
    std::optional<bool> visibleAtMark;
    QTimer::singleShot(600ms, Qt::PreciseTimer, &display, [&] { visibleAtMark = display.charactersVisible(); });
    QTest::qWait(300); // paces the writes into the middle of the hidden phase
    for (int i = 0; i < 3; ++i)
        display.setCounter(5);
    display.setCounter(4);
    EXPECT_TRUE(display.isBlinking());
    ASSERT_TRUE(spinUntil([&] { return visibleAtMark.has_value(); }, 10s));
    EXPECT_TRUE(*visibleAtMark) << "the writes restarted the blink";

    // The next window: steady, and visible even when it stopped in the hidden phase.
    ASSERT_TRUE(spinUntil([&] { return !display.charactersVisible(); }, 10s));
    display.setCounter(1);
    display.setCounter(30);
    EXPECT_FALSE(display.isBlinking()) << "the blink's timer is stopped: nothing toggles any more";
    EXPECT_TRUE(display.charactersVisible());
}

} // namespace
