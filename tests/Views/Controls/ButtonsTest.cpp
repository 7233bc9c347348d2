/*
 * Drives buttons, check boxes, containers, a two-way switch and a repeat button with simulated
 * mouse and key events, and judges them by their signals, their geometry and the pixels they draw.
 * Most controls are created with new and handed to a small shown window, which owns and destroys
 * them. Where time matters, a ManualClock stands in for real waiting: a test advances it and then
 * reads the state, so a value read without an advance is the immediate one. ScopedAnimations fixes
 * whether changes slide or jump during a test.
 */
#include "Views/Controls/BorderedContainer.h"
#include "Views/Controls/CenterView.h"
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularButton.h"
#include "Views/Controls/CircularImageButton.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/RepeatButton.h"
#include "Views/Controls/SelectionSwitch.h"

#include "WidgetProbes.h"
#include "support/ManualClock.h"
#include "support/ScopedAnimations.h"

#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The threshold drops faint edge pixels, so bounds measured with it follow the solid shape and not
// its antialiased fringe.
bool opaque(QColor c)
{
    return c.alpha() > 100;
}

// A shown window holding the control at its size hint.
struct Host {
    // Takes ownership of the control through setParent, so the control must come from new and dies
    // with the Host. The parent is set before show() because a child added to a window already on
    // screen stays hidden until it is shown itself. The check is an EXPECT since an ASSERT returns
    // from the function, which a constructor does not allow.
    explicit Host(QWidget* control)
    {
        control->setParent(&window);
        control->move(10, 10);
        control->resize(control->sizeHint());
        window.resize(control->width() + 20, control->height() + 20);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
};

TEST(CircularButton, ATitleBarButtonIs44WithA22SymbolInItsCentreAndOnlyTheCircleTakesClicks)
{
    // The side of 44 times the factor 0.5 gives the 22 px symbol measured below.
    auto& button = *new CircularButton(QStringLiteral("xmark.circle"), 44, 0.5, 0, false);
    Host host(&button);
    EXPECT_EQ(button.size(), QSize(44, 44));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("xmark.circle"));
    const QRect drawn = boundsWhere(pictureOf(button), opaque);
    EXPECT_NEAR(drawn.width(), 22, 2);
    EXPECT_NEAR(drawn.height(), 22, 2);
    // QRect::center() rounds down to a whole pixel: a symbol on pixels 11 to 32 has its centre at
    // 21, not 21.5. The tolerance of 1 allows for that.
    EXPECT_NEAR(drawn.center().x(), 22, 1);
    EXPECT_NEAR(drawn.center().y(), 22, 1);

    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // The circle has radius 22 around (22, 22). The point (2, 2) lies 20 px away on both axes,
    // about 28.3 in all, so it is outside; (22, 3) lies 19 px away and is inside.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(2, 2)); // in the square, outside the circle
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(button.isPressed());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(22, 3)); // just inside the circle
    EXPECT_EQ(clicked.count(), 1);
}

TEST(CircularButton, HoldingShrinksTo96PercentAndAReleaseInsideRunsTheActionOnce)
{
    const ScopedAnimations animations(true);
    ManualClock clock;
    auto& button = *new CircularButton(QStringLiteral("minus.circle"), 44, 0.5, 0, false);
    Host host(&button);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(22, 22));
    // The clock goes well past the end of the shrinking, so the scale is read at rest. The click
    // count is still 0 because the action belongs to the release, not to the press.
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_NEAR(button.faceScale(), 0.96, 0.002);
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(22, 22));
    EXPECT_EQ(clicked.count(), 1);
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_NEAR(button.faceScale(), 1.0, 0.002);
}

TEST(CircularButton, AShadowFallsBelowTheSymbolOnlyWhenAsked)
{
    // Each call builds and destroys its own window, so the two pictures share nothing but the
    // arguments. Any alpha above 0 counts here, because a soft shadow could fall below the
    // threshold of opaque().
    const auto drawnBounds = [](bool shadow) {
        auto& button = *new CircularButton(QStringLiteral("minus.circle"), 44, 0.5, 0, shadow);
        Host host(&button);
        return boundsWhere(pictureOf(button), [](QColor c) { return c.alpha() > 0; });
    };
    const QRect plain = drawnBounds(false);
    const QRect shadowed = drawnBounds(true);
    // The shadow may extend the drawing by 1 to 3 px at the bottom, while the top may move down by
    // no more than 1. Together they show an addition below the symbol rather than a symbol that
    // has moved.
    EXPECT_GE(shadowed.bottom(), plain.bottom() + 1);
    EXPECT_LE(shadowed.bottom(), plain.bottom() + 3);
    EXPECT_LE(shadowed.top(), plain.top() + 1);
}

TEST(CircularImageButton, DrawsOnlyTheCircleAndTheSymbolAndDimsWhileHeld)
{
    auto& button = *new CircularImageButton(QStringLiteral("info.circle.fill"));
    // The text is set before the Host asks for the size hint, so a label that took up room would
    // break the 24 by 24 size checked next.
    button.setText(QStringLiteral("A label that is never drawn"));
    Host host(&button);
    EXPECT_EQ(button.size(), QSize(24, 24));
    const QImage image = pictureOf(button);
    const QRect drawn = boundsWhere(image, [](QColor c) { return c.alpha() > 0; });
    EXPECT_TRUE(QRect(0, 0, 24, 24).contains(drawn));
    EXPECT_TRUE(near(pixelAt(image, 12, 4), ControlStyle::gray(), 30)); // the filled symbol, in gray
    EXPECT_EQ(button.faceOpacity(), 1.0);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(12, 12));
    // Read right after the press with no time allowed to pass: the dimming is a direct switch,
    // which is why exact comparison works here.
    EXPECT_EQ(button.faceOpacity(), 0.8);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(button.faceOpacity(), 1.0);
}

TEST(CheckBox, ALabelLessBoxIs16AndClicksAnywhereOnItFlipIt)
{
    auto& bare = *new CheckBox;
    Host bareHost(&bare);
    EXPECT_EQ(bare.size(), QSize(16, 16));
    QSignalSpy toggled(&bare, &QAbstractButton::toggled);
    QTest::mouseClick(&bare, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(bare.isChecked());
    EXPECT_EQ(toggled.count(), 1);

    auto& labelled = *new CheckBox(QStringLiteral("Select All"));
    Host labelledHost(&labelled);
    EXPECT_GT(labelled.width(), 16 + 8);
    // The point is 3 px from the right end, over the label and far from the 16 px box, so the
    // whole width has to react.
    QTest::mouseClick(&labelled, Qt::LeftButton, {}, QPoint(labelled.width() - 3, labelled.height() / 2));
    EXPECT_TRUE(labelled.isChecked());
    // QAbstractButton toggles on Space by itself, so the check box has to hold that back to stay
    // checked.
    QTest::keyClick(&labelled, Qt::Key_Space);
    EXPECT_TRUE(labelled.isChecked()); // no keyboard
}

TEST(CheckBox, ALabelWiderThanTheBoxEndsInAnEllipsisNotMidGlyph)
{
    const QString title = QStringLiteral("A credential title far longer than the row it sits in");
    auto& box = *new CheckBox(title);
    Host host(&box);
    // The Host has just given the box its size hint, where the title fits, so it is narrowed by
    // hand. The text then has 120 - textX() pixels, ellipsis included.
    box.resize(120, box.height());
    const QString shown = box.shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(box.fontMetrics().horizontalAdvance(shown), 120 - box.textX());
    // This is the exact room for the full title plus one pixel to spare, and at that width nothing
    // may be cut.
    box.resize(box.textX() + box.fontMetrics().horizontalAdvance(title) + 1, box.height());
    EXPECT_EQ(box.shownText(), title);
}

TEST(CheckBox, ALabelGivenTheRoomItAskedForIsShownWhole)
{
    // Names as the OTP and credential rows show them, at the sizes they use.
    for (const int pixelSize : {11, 13, 16, 17}) {
        for (const QString& name : {QStringLiteral("GitHub"), QStringLiteral("Mail \u2709"), QStringLiteral("VPN"),
                 QStringLiteral("\u9280\u884c"), QStringLiteral("example.com - user1")}) {
            auto& box = *new CheckBox(name);
            Host host(&box);
            // The Host sized the box for its default font. After the font changes, the hint must
            // be asked for again, and sizeHint() and shownText() have to agree on the text width:
            // a hint even a pixel short would end in an ellipsis. Characters missing from the main
            // font come from fallback fonts with widths of their own, hence the mixed names.
            box.setFont(ControlStyle::font(pixelSize));
            box.resize(box.sizeHint());
            EXPECT_EQ(box.shownText(), name) << pixelSize << " px";
        }
    }
}

TEST(CheckBox, ADisabledBoxDrawsItsLabelGreyed)
{
    auto& box = *new CheckBox(QStringLiteral("Select All"));
    Host host(&box);
    // Lightness runs from 0 for black to 255 for white, so the darkest pixel is a measure of the
    // label's strokes, and a higher value means a paler label.
    const int enabled = darkestLightness(pictureOf(box));
    box.setEnabled(false);
    const int disabled = darkestLightness(pictureOf(box));
    EXPECT_GT(disabled, enabled + 40) << "enabled " << enabled << ", disabled " << disabled;
}

TEST(CheckBox, AnOutsideChangeShowsTheGreenBoxAtOnce)
{
    auto& box = *new CheckBox;
    Host host(&box);
    const auto greenPixels
        = [&box] { return countWhere(pictureOf(box), [](QColor c) { return near(c, ControlStyle::green(), 20); }); };
    EXPECT_EQ(greenPixels(), 0);
    box.setChecked(true);
    // The box covers 16 by 16 = 256 pixels. The bound of 60 leaves room for the tick, the corners
    // and blended edges, yet a fill that was still fading in would miss the green tolerance. The
    // copy checked next takes pixels 4 to 11 each way, the middle of the box.
    EXPECT_GT(greenPixels(), 60);
    // The tick shows the white behind it.
    EXPECT_GT(countWhere(pictureOf(box).copy(4, 4, 8, 8), [](QColor c) { return near(c, Qt::white, 40); }), 3);
    box.setChecked(false);
    EXPECT_EQ(greenPixels(), 0);
}

TEST(Containers, AnEmptyBorderedContainerHasNoSizeAndACenterViewCentresItsContent)
{
    BorderedContainer empty;
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));

    auto* row = new QWidget;
    row->setFixedSize(200, 40);
    auto& framed = *new BorderedContainer(row);
    Host framedHost(&framed);
    const QImage image = pictureOf(framed);
    EXPECT_TRUE(near(pixelAt(image, 100, 10), ControlStyle::colour(ColourAsset::backgroundColor), 2));
    // The framed row is 40 px high, so y 39 is its last line and must be border, while y 38 must
    // be background again. The pair pins the border to a thickness of one pixel.
    EXPECT_FALSE(near(pixelAt(image, 100, 39), ControlStyle::colour(ColourAsset::backgroundColor), 2));
    EXPECT_TRUE(near(pixelAt(image, 100, 38), ControlStyle::colour(ColourAsset::backgroundColor), 2));

    QWidget area;
    area.resize(600, 390);
    auto* content = new QWidget;
    content->setFixedSize(100, 20);
    auto* centre = new CenterView(content, &area);
    centre->setGeometry(area.rect());
    area.show();
    // The content's corner is half the space left over: (600 - 100) / 2 = 250 across and (390 -
    // 20) / 2 = 185 down.
    EXPECT_EQ(content->mapTo(&area, QPoint(0, 0)), QPoint(250, 185));
}

struct SwitchInWindow {
    // The first title belongs to the off side and the second to the on side, as the accessible
    // names checked below confirm.
    explicit SwitchInWindow(bool on)
        : control(new SelectionSwitch(on, QStringLiteral("PKI"), QStringLiteral("FIDO"), &window))
    {
        window.resize(300, 60);
        control->adjustSize();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The thumb's centre from the white pixels, relative to the face's centre.
    double thumbCentreOffset() const
    {
        QAbstractButton* face = control->switchButton();
        const QImage image = pictureOf(*face);
        // The tight tolerance keeps to nearly pure white, so the thumb is found without its
        // blended rim or the coloured track.
        const QRect white = boundsWhere(image, [](QColor c) { return near(c, Qt::white, 8); });
        return QRectF(white).center().x() + 0.5 - control->faceRect().center().x();
    }
    // Must stay declared above control: members are built in declaration order, and the switch is
    // given this window as its parent.
    QWidget window;
    SelectionSwitch* control;
};

TEST(SelectionSwitch, TheThumbRests13PxRightWhenOnAnd13LeftWhenOffOverhangingTheTrack)
{
    // Without animations the thumb is at its resting place in the first picture taken.
    const ScopedAnimations animations(false);
    for (bool on : {true, false}) {
        SwitchInWindow shown(on);
        EXPECT_NEAR(shown.thumbCentreOffset(), on ? 13 : -13, 0.75) << on;
        const QImage face = pictureOf(*shown.control->switchButton());
        const QRectF faceRect = shown.control->faceRect();
        // The track keeps "selectedBackground" on the side the thumb has left.
        const int trackX = static_cast<int>(faceRect.center().x() + (on ? -14 : 14));
        // With the switch on, the thumb is centred at +13 and is 19 px wide, so it covers +3.5 to
        // +22.5. A point at -14 is well clear of it and shows bare track; off is the mirror image.
        EXPECT_TRUE(near(pixelAt(face, trackX, static_cast<int>(faceRect.center().y())),
            ControlStyle::colour(ColourAsset::selectedBackground), 6))
            << on;
        // The 19 px thumb reaches 2.1 px past the track's end (40.8 wide).
        const QRect white = boundsWhere(face, [](QColor c) { return near(c, Qt::white, 60); });
        // Half the track is 40.8 / 2 = 20.4 px, and the thumb reaches 13 + 9.5 = 22.5 px from the
        // centre, which leaves 2.1 px of overhang.
        const double trackLeft = faceRect.left();
        const double trackRight = faceRect.right();
        // QRect::right() is the index of the last pixel, so 1 is added to get the edge.
        // QRectF::right() already is the edge.
        if (on)
            EXPECT_NEAR(white.right() + 1 - trackRight, 2.1, 1.0);
        else
            EXPECT_NEAR(trackLeft - white.left(), 2.1, 1.0);
        EXPECT_EQ(shown.control->switchButton()->accessibleName(), on ? QStringLiteral("FIDO") : QStringLiteral("PKI"));
    }
}

TEST(SelectionSwitch, OnlyTheSwitchTakesClicksAndAClickSlidesAndReportsOnce)
{
    const ScopedAnimations animations(true);
    ManualClock clock;
    SwitchInWindow shown(true);
    QSignalSpy edited(shown.control, &SelectionSwitch::isOnEdited);
    QTest::mouseClick(shown.control->offLabel(), Qt::LeftButton);
    QTest::mouseClick(shown.control->onLabel(), Qt::LeftButton);
    EXPECT_EQ(edited.count(), 0);

    QAbstractButton* face = shown.control->switchButton();
    QTest::mouseClick(face, Qt::LeftButton, {}, shown.control->faceRect().center().toPoint());
    ASSERT_EQ(edited.count(), 1);
    EXPECT_FALSE(edited.at(0).at(0).toBool());
    EXPECT_FALSE(shown.control->isOn());
    // The value has flipped and been reported, but the clock has not moved, so the thumb is still
    // short of its goal. State and picture part ways until the slide ends.
    EXPECT_GT(shown.control->thumbOffset(), -13); // sliding
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_DOUBLE_EQ(shown.control->thumbOffset(), -13);
    EXPECT_EQ(face->accessibleName(), QStringLiteral("PKI"));

    // The owner's value moves the thumb at once and reports nothing.
    shown.control->setOn(true);
    // Animations are on and the clock stands still, so arriving at 13 means setOn() skips the
    // slide. Reporting nothing lets an owner write back the value it was just told without setting
    // off another report.
    EXPECT_DOUBLE_EQ(shown.control->thumbOffset(), 13);
    EXPECT_EQ(edited.count(), 1);
}

TEST(RepeatButton, AClickStepsOnceAndAHoldStepsAt0Then500ThenEvery100UntilReleased)
{
    ManualClock clock;
    auto& button = *new RepeatButton(QStringLiteral("plus"));
    Host host(&button);
    EXPECT_EQ(button.size(), QSize(22, 26));
    QList<qint64> steps;
    // Each step is logged as the clock's time in milliseconds, so the list holds both the number
    // of steps and their spacing.
    QObject::connect(&button, &RepeatButton::triggered, [&] { steps << clock.elapsed().count(); });

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(11, 13));
    EXPECT_EQ(button.faceOpacity(), 0.5);
    // One millisecond short of the first repeat at 500, so the press gives its immediate step and
    // no more. The 600 ms after the release would bring out a timer left running.
    clock.advance(std::chrono::milliseconds(499));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(11, 13));
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(steps, QList<qint64>{0});
    EXPECT_EQ(button.faceOpacity(), 0.8);

    steps.clear();
    // The clock already stands at 499 + 600 = 1099 here, so the times are made relative to this
    // press before they are compared.
    const qint64 pressed = clock.elapsed().count();
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(11, 13));
    QTest::mouseMove(&button, QPoint(5, 5)); // moving while held adds nothing
    QTest::mouseMove(&button, QPoint(15, 20));
    // Stopping at 1050 falls between two repeats: the step at 1000 has happened and the one at
    // 1100 has not, which gives seven steps with the one at 0.
    clock.advance(std::chrono::milliseconds(1050));
    // Qt sends the release to the widget that took the press wherever the pointer is, so a release
    // at (200, 200) must end the hold of this 22 by 26 button too.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(200, 200)); // outside
    clock.advance(std::chrono::milliseconds(400));
    for (qint64& step : steps)
        step -= pressed;
    EXPECT_EQ(steps, (QList<qint64>{0, 500, 600, 700, 800, 900, 1000}));
    EXPECT_EQ(clock.pending(), 0u) << "the release stopped the repeat";
}

TEST(RepeatButton, HidingOrDisablingTheHeldButtonStopsIt)
{
    // A hidden or disabled button hears no release: it must end the hold itself.
    struct Row {
        const char* what;
        // Gets the window as well as the button, since disabling a parent disables its children:
        // the button must also notice a change it was not given directly.
        std::function<void(Host& host, RepeatButton& button)> takeAway;
    };
    const Row rows[] = {
        {"hidden", [](Host&, RepeatButton& button) { button.hide(); }},
        {"disabled", [](Host&, RepeatButton& button) { button.setEnabled(false); }},
        {"its screen disabled", [](Host& host, RepeatButton&) { host.window.setEnabled(false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ManualClock clock;
        auto& button = *new RepeatButton(QStringLiteral("minus"));
        Host host(&button);
        int steps = 0;
        QObject::connect(&button, &RepeatButton::triggered, [&] { ++steps; });
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(11, 13));
        row.takeAway(host, button);
        EXPECT_FALSE(button.isHeld());
        // Nothing is left to step: the repeat's timer is stopped, not merely outlived.
        EXPECT_EQ(clock.pending(), 0u);
        // A repeat still alive would add 16 steps in these two seconds, at 500, 600 and so on up
        // to 2000. The single step counted is the one from the press.
        clock.advance(std::chrono::seconds(2));
        EXPECT_EQ(steps, 1);
    }
}

} // namespace
