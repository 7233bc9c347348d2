/*
 * Checks a progress ring and a progress bar, both by the fractions and rectangles they report and
 * by pixels of their pictures. The shared fixture switches animations off, so a widget can be
 * probed without waiting for a movement to end. The tests about movement switch them on again for
 * their own scope and advance a ManualClock, so no real time has to pass.
 */
#include "Views/Controls/CircularProgress.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/RoundedProgressBar.h"

#include "WidgetProbes.h"
#include "support/ManualClock.h"
#include "support/ScopedAnimations.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// The member lasts as long as the test. The two aliases below give each widget a suite name of its
// own on the same fixture.
struct NoAnimations : ::testing::Test {
    ScopedAnimations animations{false};
};

using CircularProgressTest = NoAnimations;
using RoundedProgressBarTest = NoAnimations;

// Calls back at each paint of a widget.
class PaintCounter : public QObject {
public:
    // The widget is watched through an event filter and needs no subclass. Qt drops the filter
    // when this object is destroyed, so the callback must stay valid only until then.
    PaintCounter(QWidget& widget, std::function<void()> onPaint)
        : m_onPaint(std::move(onPaint))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter runs before the widget's own paint handler, so the callback sees the state that
        // is about to be drawn. Returning false lets the paint go ahead.
        if (event->type() == QEvent::Paint)
            m_onPaint();
        return false;
    }

private:
    std::function<void()> m_onPaint;
};

bool isGreen(QColor c)
{
    // The limit on alpha shuts out the faint background ring, whose alpha is 77.
    return near(c, ControlStyle::green(), 40) && c.alpha() > 150;
}

TEST_F(CircularProgressTest, TheArcStartsAtTheTopAndRunsClockwiseWithinZeroToAHundred)
{
    struct Row {
        int progress;
        double fraction;
        bool top, right, bottom, left; // green at 12, 3, 6 and 9 o'clock
    };
    // 30 percent is 108 degrees, past 3 o'clock at 90 but short of 6 at 180; 60 percent is 216
    // degrees, past 6 but short of 9 at 270. Values below 0 or above 100 are drawn as the nearest
    // end.
    const Row rows[] = {
        {0, 0.0, false, false, false, false},
        {-20, 0.0, false, false, false, false},
        {30, 0.3, true, true, false, false},
        {60, 0.6, true, true, true, false},
        {100, 1.0, true, true, true, true},
        {150, 1.0, true, true, true, true},
    };
    for (const Row& row : rows) {
        CircularProgress ring(row.progress, 3, ControlStyle::green(), true, QColor(142, 142, 147, 77));
        ring.resize(40, 40);
        ring.show();
        EXPECT_DOUBLE_EQ(ring.drawnFraction(), row.fraction) << row.progress;
        const QImage image = pictureOf(ring);
        // Just clockwise of each quarter mark, on the ring's line (1.5 px in from the edge).
        EXPECT_EQ(isGreen(pixelAt(image, 22, 1)), row.top) << row.progress;
        EXPECT_EQ(isGreen(pixelAt(image, 38, 22)), row.right) << row.progress;
        EXPECT_EQ(isGreen(pixelAt(image, 17, 38)), row.bottom) << row.progress;
        EXPECT_EQ(isGreen(pixelAt(image, 1, 17)), row.left) << row.progress;
        // The background ring is there whatever the progress.
        EXPECT_GT(pixelAt(image, 1, 20).alpha(), 20) << row.progress;
    }
}

// The countdown loses its fraction before it reaches the ring: a counter of 1 gives 100 / 30 = 3,
// so the arc covers 0.03 and not 0.0333.
TEST_F(CircularProgressTest, AWideAreaGivesACentredSquareRingAndTheCountdownUsesWholePercent)
{
    CircularProgress ring(100, 3, ControlStyle::green(), false, Qt::transparent);
    ring.resize(20, 40);
    ring.show();
    // The side is the shorter of 20 and 40, and the spare 20 px of height are split into 10 above
    // and 10 below.
    EXPECT_EQ(ring.ringSquare(), QRectF(0, 10, 20, 20));
    const QRect drawn = boundsWhere(pictureOf(ring), [](QColor c) { return c.alpha() > 60; });
    EXPECT_EQ(drawn, QRect(0, 10, 20, 20));

    // The OTP row's countdown: otpCounter * 100 / 30 in whole numbers.
    for (auto [counter, percent] : {std::pair{30, 100}, {15, 50}, {1, 3}})
        EXPECT_DOUBLE_EQ(CircularProgress::fractionOf(counter * 100 / 30), percent / 100.0) << counter;
}

TEST_F(CircularProgressTest, AChangeMovesTheArcOverAThirdOfASecond)
{
    const ScopedAnimations animated(true);
    ManualClock clock;
    // The ring is never shown here: the drawn fraction follows the clock, not the painting.
    CircularProgress ring(0, 3, ControlStyle::green(), true, Qt::gray);
    ring.setProgress(100);
    // The steps add up to 120, 320 and 370 ms, and a third of a second is about 333, so only the
    // last one may find the arc complete.
    clock.advance(std::chrono::milliseconds(120));
    EXPECT_GT(ring.drawnFraction(), 0.0);
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_LT(ring.drawnFraction(), 1.0) << "a third of a second has not passed";
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_DOUBLE_EQ(ring.drawnFraction(), 1.0);
}

TEST_F(CircularProgressTest, AMoveDrawsOnlyAsManyFramesAsTheArcHasPixelsToGo)
{
    // The countdown moves its 20-pixel ring by a thirtieth each second: some two pixels of arc,
    // which want a couple of frames, not one every sixtieth of a second. A long move stays smooth.
    const ScopedAnimations animated(true);
    ManualClock clock;
    struct Row {
        int from;
        int to;
        int fewest;
        int most;
    };
    // The middle of the 3 px line runs on a circle 17 px across, about 53 px round. From 53 to 50
    // the arc moves some 1.6 px, from 3 to 100 about 52 px, hence the very different limits on
    // frames.
    for (const Row& row : {Row{53, 50, 1, 4}, Row{3, 100, 5, 30}}) {
        SCOPED_TRACE(testing::Message() << row.from << " to " << row.to);
        CircularProgress ring(row.from, 3, ControlStyle::green(), true, Qt::gray);
        ring.resize(20, 20);
        ring.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ring));
        std::vector<double> frames;
        // Installed only once the ring is on screen, so the first paints are not counted. Declared
        // after the vector, it is destroyed before it, and the callback never writes to a dead
        // one.
        PaintCounter paints(ring, [&] { frames.push_back(ring.drawnFraction()); });
        ring.setProgress(row.to);
        clock.advance(std::chrono::seconds(1));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), row.to / 100.0);
        EXPECT_GE(static_cast<int>(frames.size()), row.fewest);
        EXPECT_LE(static_cast<int>(frames.size()), row.most);
        // The first row runs down and the second up, so either order will do; a frame that
        // overshot or jumped back would break both.
        EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()) || std::is_sorted(frames.rbegin(), frames.rend()));
    }
}

// Only the height varies between tests. The line width of 3 is where the 1.5 px in the fill checks
// comes from.
RoundedProgressBar::Look enrolmentLook(double height = 24)
{
    const QColor blue = ControlStyle::colour(ColourAsset::selectedBackground);
    return {.width = 500,
        .height = height,
        .borderColor = blue,
        .fillColor = blue,
        .backgroundColor = Qt::transparent,
        .lineWidth = 3,
        .cornerRadius = 12};
}

TEST_F(RoundedProgressBarTest, TheFillGrowsFromHalfALineInAndStaysWithinTheBar)
{
    struct Row {
        double progress;
        double fillWidth;
    };
    // The fill starts 1.5 px in. Half of 500 is 250; a full bar stops at 500 - 1.5 = 498.5 so as
    // to end at the right edge; and the width never falls below 1.5, even for zero or negative
    // progress.
    for (const Row& row : {Row{0.5, 250}, Row{1.0, 498.5}, Row{1.7, 498.5}, Row{0.0, 1.5}, Row{-0.4, 1.5}}) {
        RoundedProgressBar bar(row.progress, enrolmentLook());
        bar.resize(bar.sizeHint());
        const QRectF frame = bar.barRect();
        EXPECT_EQ(frame.size(), QSizeF(500, 24)) << row.progress;
        const QRectF fill = bar.fillRect();
        EXPECT_DOUBLE_EQ(fill.left() - frame.left(), 1.5) << row.progress;
        EXPECT_DOUBLE_EQ(fill.width(), row.fillWidth) << row.progress;
    }

    // Seen in the picture: half the bar filled, the rest empty inside the outline.
    RoundedProgressBar half(0.5, enrolmentLook());
    half.resize(half.sizeHint());
    half.show();
    const QImage image = pictureOf(half);
    const QRectF frame = half.barRect();
    const int y = static_cast<int>(frame.center().y());
    // The fill runs from 1.5 to 251.5, so 248 lies just inside its end and 254 just beyond.
    const auto filled = [&](double x) { return pixelAt(image, static_cast<int>(frame.left() + x), y).alpha() > 200; };
    EXPECT_TRUE(filled(10));
    EXPECT_TRUE(filled(248));
    EXPECT_FALSE(filled(254));
    EXPECT_FALSE(filled(400));
    EXPECT_TRUE(filled(499)); // the outline
}

TEST_F(RoundedProgressBarTest, AFillLowerThanTheBarIsCentredInIt)
{
    // The look's height sets the fill alone: the bar stays 24 px high, which leaves 7 px above and
    // below a fill of 10.
    RoundedProgressBar bar(1.0, enrolmentLook(10));
    bar.resize(bar.sizeHint());
    EXPECT_DOUBLE_EQ(bar.barRect().height(), 24);
    EXPECT_DOUBLE_EQ(bar.fillRect().height(), 10);
    EXPECT_DOUBLE_EQ(bar.fillRect().center().y(), bar.barRect().center().y());
}

} // namespace
