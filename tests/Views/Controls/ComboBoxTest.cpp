/*
 * Exercises two kinds of combo box: a plain one whose list opens in a pop-up window, and a rounded
 * one whose list is laid over its own window. What they have in common is written once, as typed
 * tests that run for both classes, while opening, closing, animation and shortened text are tested
 * for each kind where they differ. ComboWindow puts either kind in an active window, and the
 * open() overloads hide where each has to be clicked. The list exists while a box is expanded, so
 * tests open the box before asking for it.
 */
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/PlainComboBox.h"
#include "Views/Controls/RoundedComboBox.h"

#include "WidgetProbes.h"
#include "support/ManualClock.h"
#include "support/QtTestSupport.h"
#include "support/ScopedAnimations.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QStringList kModes{QStringLiteral("HOTP"), QStringLiteral("TOTP")};

// A combo box of either kind in a window of its own.
template <class Combo> struct ComboWindow {
    ComboWindow(const QStringList& items, const QString& placeholder, int index, QSize frame)
        : combo(new Combo(items, placeholder, index, &window))
    {
        window.resize(400, 300);
        // The fixed place leaves free window around the control, so a list has room above and
        // below it, and (10, 10) is a point outside the control.
        combo->setGeometry(QRect(QPoint(100, 120), frame));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Must stay declared above combo, which is built with this window as its parent and is
    // destroyed by it.
    QWidget window;
    Combo* combo;
};

// How each kind opens: the plain one on its field, the rounded one on its triangle.
void open(PlainComboBox& combo)
{
    QTest::mouseClick(&combo, Qt::LeftButton, {}, combo.fieldRect().center());
}
void open(RoundedComboBox& combo)
{
    QTest::mouseClick(combo.triangleButton(), Qt::LeftButton);
}

// The fixture is empty because each test builds its own ComboWindow; GoogleTest needs the class
// template to attach the list of types to.
template <class Combo> class ComboBoxSelection : public ::testing::Test {
};
using ComboKinds = ::testing::Types<PlainComboBox, RoundedComboBox>;
TYPED_TEST_SUITE(ComboBoxSelection, ComboKinds);

TYPED_TEST(ComboBoxSelection, ThePositionIsReadOnceAtFirstShowAndNoEntryShowsThePlaceholder)
{
    struct Row {
        QStringList items;
        int index;
        QString text;
    };
    // The two modes have positions 0 and 1. So 2 is past the end, -1 is before the start, and 0 in
    // an empty list has no entry either: in these three rows text() is empty and the placeholder
    // is drawn.
    const Row rows[] = {{kModes, 1, QStringLiteral("TOTP")}, {kModes, 2, {}}, {kModes, -1, {}}, {{}, 0, {}}};
    for (const Row& row : rows) {
        ComboWindow<TypeParam> shown(row.items, QStringLiteral("Mode"), row.index, QSize(110, 36));
        EXPECT_EQ(shown.combo->text(), row.text) << row.index;
        // The placeholder in the secondary colour, or the entry in the primary one.
        const int lightness = darkestLightness(pictureOf(*shown.combo).copy(8, 8, 52, 20));
        // The placeholder is not part of text(), so it is told from an entry by its colour. The
        // darkest pixel of the cropped middle stands for the letters; the crop leaves out the
        // border and the right-hand part of the field.
        const QColor colour = row.text.isEmpty() ? ControlStyle::secondary() : ControlStyle::primary();
        EXPECT_NEAR(lightness, colour.lightness(), 12) << row.index;
        // After the first show the box keeps its own selection. In the row that starts on TOTP,
        // writing 0 must not turn the text into HOTP.
        shown.combo->setSelectedIndex(0);
        shown.combo->update();
        EXPECT_EQ(shown.combo->text(), row.text) << "a later write by the owner changes nothing shown";
    }
}

TYPED_TEST(ComboBoxSelection, ChoosingReportsTheFirstPositionAndClosesButTheCurrentEntryChangesNothing)
{
    // The entry 8 stands at positions 0 and 2, with the starting entry 6 between them, so a choice
    // by text is ambiguous on purpose.
    const QStringList items{QStringLiteral("8"), QStringLiteral("6"), QStringLiteral("8")};
    ComboWindow<TypeParam> shown(items, QStringLiteral("Digits"), 1, QSize(110, 36));
    QSignalSpy reported(shown.combo, &TypeParam::selectedIndexChanged);
    open(*shown.combo);
    ASSERT_TRUE(shown.combo->isExpanded());
    ComboList* list = shown.combo->list();
    ASSERT_NE(list, nullptr);

    // Clicking the entry already chosen neither reports nor closes the list, so the same open list
    // serves for the next click.
    QTest::mouseClick(list->rowOf(QStringLiteral("6")), Qt::LeftButton);
    EXPECT_EQ(reported.count(), 0);
    EXPECT_TRUE(shown.combo->isExpanded());

    QTest::mouseClick(list->rowOf(QStringLiteral("8")), Qt::LeftButton);
    ASSERT_EQ(reported.count(), 1);
    // Position 0 is the first place where the text 8 occurs, and that is what is reported for a
    // duplicate.
    EXPECT_EQ(reported.at(0).at(0).toInt(), 0);
    EXPECT_EQ(shown.combo->text(), QStringLiteral("8"));
    // Closing may take some time, so the test turns the event loop until the box says it is closed
    // instead of asking once.
    EXPECT_TRUE(spinUntil([&] { return !shown.combo->isExpanded(); }, std::chrono::seconds(10)));
}

TYPED_TEST(ComboBoxSelection, TheCurrentRowStaysDarkerThanAHoveredOneUnderThePointer)
{
    ComboWindow<TypeParam> shown(kModes, QStringLiteral("Mode"), 0, QSize(110, 36));
    open(*shown.combo);
    ComboList* list = shown.combo->list();
    ASSERT_NE(list, nullptr);
    QWidget* current = list->rowOf(QStringLiteral("HOTP"));
    QWidget* other = list->rowOf(QStringLiteral("TOTP"));
    const auto tintAlphaOver = [](QWidget* row) {
        // The row's own picture has the tint over transparency: its alpha is the tint's.
        return pictureOf(*row).pixelColor(1, 1).alpha();
    };
    EXPECT_EQ(tintAlphaOver(other), 0);
    // Both rows get an enter event and neither a leave, so they count as hovered together. A real
    // pointer could not do that, but it allows both tints to be compared side by side.
    for (QWidget* row : {current, other}) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), row->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(row, &enter);
    }
    // Alpha is counted to 255: 0.4 * 255 = 102 for the current row and 0.2 * 255 = 51 for the
    // hovered one.
    EXPECT_NEAR(tintAlphaOver(current), 102, 2); // 0.4
    EXPECT_NEAR(tintAlphaOver(other), 51, 2); // 0.2
}

TEST(RoundedComboBox, AnEntryWiderThanTheFieldEndsInAnEllipsisNotMidGlyph)
{
    QWidget window;
    auto* combo = new RoundedComboBox({QStringLiteral("SHA-256"), QStringLiteral("An entry far wider than this field")},
        QStringLiteral("Choose"), 1, &window);
    combo->resize(120, combo->sizeHint().height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString shown = combo->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The measured text includes the ellipsis, so the shortened entry has to leave room for it as
    // well.
    EXPECT_LE(combo->fontMetrics().horizontalAdvance(shown), combo->textArea().width());
}

TEST(PlainComboBox, TheListOpensUnderTheFieldAndClosesOnEscAClickOutsideOrTheField)
{
    ComboWindow<PlainComboBox> shown(QStringList{"EN", "CN", "JP", "ES"}, QString(), 0, QSize(40, 30));
    PlainComboBox& combo = *shown.combo;
    open(combo);
    ASSERT_TRUE(combo.isExpanded());
    QWidget* popup = combo.popup();
    EXPECT_TRUE(popup->isWindow());
    // The field is 30 px high and covers y 0 to 29, so 30 is the first line below it. Both sides
    // are in global coordinates because the pop-up is a window of its own.
    EXPECT_GE(popup->geometry().top(), combo.mapToGlobal(QPoint(0, 30)).y());

    // The key goes to the pop-up and not to the combo box, as the pop-up is the window that is
    // open on top.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !combo.isExpanded(); }, std::chrono::seconds(10)));

    open(combo);
    ASSERT_TRUE(combo.isExpanded());
    // Through the window system, as a real click, so the pop-up sees it.
    QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(spinUntil([&] { return !combo.isExpanded(); }, std::chrono::seconds(10)));

    open(combo);
    ASSERT_TRUE(combo.isExpanded());
    // Clicks the field again, but not with open(): that would hand the event straight to the combo
    // box and pass the pop-up by. The point is mapped because the window handle expects window
    // coordinates.
    QTest::mouseClick(
        shown.window.windowHandle(), Qt::LeftButton, {}, combo.mapTo(&shown.window, combo.fieldRect().center()));
    EXPECT_TRUE(spinUntil([&] { return !combo.isExpanded(); }, std::chrono::seconds(10)));
}

// Alternating device pixels: a backdrop drawn at fewer pixels than the screen's loses them.
class DevicePixelStripes : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        // The image has one pixel for each device pixel: at ratio 2, a widget 300 wide gets 600
        // columns.
        QImage stripes(size() * ratio, QImage::Format_RGB32);
        for (int x = 0; x < stripes.width(); ++x) {
            for (int y = 0; y < stripes.height(); ++y)
                stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
        // Set after the pixels are written, so that drawImage() lays the image out at the widget's
        // logical size without scaling. Without it, the image would be drawn twice as large at
        // ratio 2 and the stripes would be two pixels wide.
        stripes.setDevicePixelRatio(ratio);
        QPainter(this).drawImage(0, 0, stripes);
    }
};

TEST(TwoScales, ThePlainListsBackdropHasEveryDevicePixelOfItsScreen)
{
    QScreen* sharp = screenOfRatio(2);
    // Listed only in the run on two screens (controls_two_scales).
    ASSERT_TRUE(sharp) << "needs a screen at scale 2 (two-scales.json)";
    QWidget window;
    // The window is placed on the sharp screen before it is shown, so it takes that screen's ratio
    // from the start, as the check on the ratio below confirms.
    window.setGeometry(QRect(sharp->geometry().topLeft() + QPoint(20, 20), QSize(300, 200)));
    auto* stripes = new DevicePixelStripes(&window);
    stripes->setGeometry(window.rect());
    auto* combo = new PlainComboBox(kModes, QStringLiteral("Mode"), 0, &window);
    combo->setGeometry(40, 40, 120, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.devicePixelRatioF(), 2);

    ControlStyle::setAnimationsEnabled(false); // the list at rest, under the rows looked at
    open(*combo);
    ASSERT_TRUE(combo->isExpanded());
    const QImage popup = combo->popup()->grab().toImage();
    ASSERT_EQ(popup.devicePixelRatio(), 2);
    // The top rows, above the list, are the stripes under the shadow: neighbours stay apart.
    int apart = 0;
    for (int x = 0; x + 1 < popup.width(); ++x)
        apart += qGray(popup.pixel(x, 2)) - qGray(popup.pixel(x + 1, 2)) != 0 ? 1 : 0;
    // The stripes alternate at every pixel, so a full-resolution backdrop differs between nearly
    // all neighbours. One taken at half the resolution and doubled has equal pixels in pairs, so
    // half the neighbours at most could differ.
    EXPECT_GT(apart, popup.width() / 2);
    // The setting belongs to ControlStyle and not to this window, so it has to be turned back on
    // for the tests that run after this one.
    ControlStyle::setAnimationsEnabled(true);
}

TEST(PlainComboBox, TheListFadesInMovingDownFromTheTopEdge)
{
    const ScopedAnimations animations(true);
    ManualClock clock;
    ComboWindow<PlainComboBox> shown(QStringList{"EN", "CN", "JP", "ES"}, QString(), 0, QSize(40, 30));
    open(*shown.combo);
    QWidget* panel = shown.combo->list()->parentWidget();
    // The panel's bottom edge starts at y 6: a panel 120 px high would begin at y -114 and slide
    // down to 6.
    EXPECT_EQ(panel->y(), 6 - panel->height()); // above the pop-up's top edge, before the first step
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_GT(panel->y(), 6 - panel->height());
    EXPECT_LT(panel->y(), 6) << "on its way";
    clock.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(panel->y(), 6); // inside the shadow's margin
}

TEST(RoundedComboBox, OnlyTheTriangleOpensAndTheListStaysOverTheWindowUntilTheControlIsClicked)
{
    // With animations off, opening and closing take effect within the click, so the checks below
    // need no waiting.
    const ScopedAnimations animations(false);
    ComboWindow<RoundedComboBox> shown(
        QStringList{"SHA-1", "SHA-256", "SHA-512"}, QStringLiteral("Algorithm"), 0, QSize(110, 36));
    RoundedComboBox& combo = *shown.combo;
    const auto triangleCoverage = [&combo] {
        // Rows 0-5 and 6-11 of the triangle's 12 px frame: the wide base is where it points from.
        const QImage image = pictureOf(*combo.triangleButton());
        const auto opaque = [](QColor c) { return c.alpha() > 100; };
        // Compares the solid pixels of the upper and lower half. The half with more holds the
        // base, so the triangle points toward the other one.
        return std::pair{countWhere(image.copy(0, 0, 12, 6), opaque), countWhere(image.copy(0, 6, 12, 6), opaque)};
    };
    auto [upper, lower] = triangleCoverage();
    EXPECT_GT(upper, lower) << "points down while closed";
    EXPECT_EQ(combo.triangleFlip(), -1.0);

    QTest::mouseClick(&combo, Qt::LeftButton, {}, QPoint(20, 18)); // the field, not the triangle
    EXPECT_FALSE(combo.isExpanded());

    open(combo);
    ASSERT_TRUE(combo.isExpanded());
    std::tie(upper, lower) = triangleCoverage();
    EXPECT_LT(upper, lower) << "points up while open";
    QWidget* overlay = combo.overlay();
    // The overlay is a child of the window and not of the combo box, since a child is clipped to
    // its parent and this list reaches beyond the 36 px control.
    EXPECT_EQ(overlay->parentWidget(), &shown.window);
    EXPECT_TRUE(overlay->isVisible());
    // Three rows reach above and below the 36 px control, centred on it.
    const QRect control = combo.geometry();
    EXPECT_LT(overlay->geometry().top(), control.top());
    EXPECT_GT(overlay->geometry().bottom(), control.bottom());
    // The control starts at x 100 and is 110 wide, so its last pixel is 209. The list therefore
    // covers x 112 to 206.
    EXPECT_EQ(overlay->geometry().left(), control.left() + 12);
    EXPECT_EQ(overlay->geometry().right(), control.right() - 3);

    QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(combo.isExpanded()) << "a click elsewhere in the window leaves it open";

    // At x 5 the point lies left of the list, which starts 12 px in, so the control itself gets
    // the click.
    QTest::mouseClick(&combo, Qt::LeftButton, {}, QPoint(5, 2)); // the control, beside the list
    EXPECT_FALSE(combo.isExpanded());
    // Closing gives the overlay up, so the pointer taken from overlay() earlier must not be used
    // from here on.
    EXPECT_EQ(combo.overlay(), nullptr);
}

} // namespace
