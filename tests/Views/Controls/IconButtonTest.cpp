/*
 * Drives IconButton, IconImage and IconProvider with synthetic input and checks the outcome in
 * their reported state and in rendered pixels. Tests that need a window wrap the button in Shown,
 * send it events, and then query it or take a picture with pictureOf and probe or count colours in
 * it. Expected colours are mostly read from ControlStyle, so a change of palette there moves the
 * expectation along with it. The press test also depends on switched-on animations and a clock
 * moved by hand, and the icon tests on the resources embedded under :/symbols and :/assets.
 */
#include "Views/Controls/IconButton.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconImage.h"
#include "Views/Controls/IconProvider.h"

#include "WidgetProbes.h"
#include "support/ManualClock.h"
#include "support/ScopedAnimations.h"

#include "Core/Assets.h"

#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Title = IconButton::Title;
using Shortcut = IconButton::Shortcut;

QColor selectedBackground()
{
    return ControlStyle::colour(ColourAsset::selectedBackground);
}

// Hands the enter event straight to the widget, so the outcome does not hang on where the real
// pointer is. sendEvent is synchronous: the widget has handled the event by the time this returns,
// and callers can check it on the next line.
void hover(QWidget& widget)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(&widget, &enter);
}

// A shown top-level holding one button; a window of its own so that shortcuts have a window.
struct Shown {
    // Takes a freshly created button. Adding it to the layout makes the window its parent, and the
    // window deletes it from then on.
    explicit Shown(IconButton* shownButton)
        : window(std::make_unique<QWidget>())
        , button(shownButton)
    {
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(shownButton);
        window->show();
        window->activateWindow();
        // EXPECT and not ASSERT, because gtest's ASSERT macros return from the enclosing function
        // and cannot be used in a constructor. A window that is not exposed therefore marks the
        // test as failed but lets it run on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    std::unique_ptr<QWidget> window;
    // Not owned here: it is valid exactly as long as window is, which deletes it as a child.
    IconButton* button;
};

// The layout is counted from the left: 8 px of padding, then 24 px of icon and an 8 px gap if
// there is an icon. An empty or unknown kind thus puts the title at 8, a known one at 40. The hint
// adds the text's advance and 8 px on the right, so "house" asks for 48 px plus the text.
TEST(IconButton, TheTitleStartsAfterTheIconOnlyWhenTheIconExists)
{
    struct Row {
        const char* iconKind;
        int titleX;
    };
    for (const Row& row :
        {Row{"", 8}, Row{"no.such.icon", 8}, Row{"house", 8 + 24 + 8}, Row{"ChangePIN", 8 + 24 + 8}}) {
        IconButton button(Title::string(QStringLiteral("Reset")), Shortcut::none, QString::fromLatin1(row.iconKind));
        button.resize(button.sizeHint());
        EXPECT_EQ(button.titleX(), row.titleX) << row.iconKind;
        EXPECT_EQ(button.sizeHint().width(), row.titleX + button.fontMetrics().horizontalAdvance("Reset") + 8)
            << row.iconKind;
    }
}

TEST(IconButton, MinWidthIsAMinimumAndTheHoverFillCoversTheWholeFace)
{
    // The fourth argument is a floor for the width, not a fixed width: "OK" is widened to 100,
    // while the long title pushes the hint past it.
    IconButton narrow(Title::string(QStringLiteral("OK")), Shortcut::none, {}, 100);
    EXPECT_EQ(narrow.sizeHint().width(), 100);
    IconButton wide(Title::string(QStringLiteral("A much longer title than fits")), Shortcut::none, {}, 100);
    EXPECT_GT(wide.sizeHint().width(), 100);

    Shown shown(new IconButton(Title::string(QStringLiteral("OK")), Shortcut::none, {}, 100));
    IconButton& button = *shown.button;
    EXPECT_EQ(button.width(), 100);
    const int middle = button.height() / 2;
    // Taken before the hover to show that the probed edge pixel does not have the fill colour
    // already; without it the later checks could pass on a button that is always filled.
    QImage before = pictureOf(button);
    EXPECT_FALSE(near(pixelAt(before, 1, middle), selectedBackground()));

    hover(button);
    ASSERT_TRUE(button.isHovering());
    QImage after = pictureOf(button); // at once, no animation
    // Two heights are tried in each column because either may miss the fill: at x = 50 a letter
    // can cover the middle, and at x = 1 the point at y = 3 lies outside the rounded corner.
    for (int x : {1, 50, 98})
        EXPECT_TRUE(
            near(pixelAt(after, x, 3), selectedBackground()) || near(pixelAt(after, x, middle), selectedBackground()))
            << x;
    // The outermost columns hold no text, so here the middle row must show the fill with no second
    // chance.
    EXPECT_TRUE(near(pixelAt(after, 1, middle), selectedBackground()));
    EXPECT_TRUE(near(pixelAt(after, 98, middle), selectedBackground()));
    // The corners stay clipped by the 15 px radius.
    EXPECT_FALSE(near(pixelAt(after, 0, 0), selectedBackground()));
}

TEST(IconButton, HoverTurnsTheTextWhiteButLeavesTheIconAsItIs)
{
    Shown shown(new IconButton(Title::string(QStringLiteral("Reset")), Shortcut::none, QStringLiteral("FactoryReset")));
    IconButton& button = *shown.button;
    // Repeats the button's layout: a 24 px square after 8 px of padding, centred in the height.
    // The text area then runs from titleX to 8 px before the right edge, so no icon pixel enters
    // the text counts.
    const QRect iconArea(8, (button.height() - 24) / 2, 24, 24);
    const QRect textArea(button.titleX(), 0, button.width() - button.titleX() - 8, button.height());
    const auto isPrimary = [](QColor c) { return near(c, ControlStyle::primary(), 40); };
    const auto isWhite = [](QColor c) { return near(c, Qt::white, 30); };

    // Both pictures are needed at once, so this one has to be taken before the hover. Text is
    // judged by counts of matching pixels, which does not tie the test to the exact shape of the
    // letters.
    const QImage rest = pictureOf(button);
    EXPECT_GT(countWhere(rest.copy(iconArea), [](QColor c) { return c.alpha() > 100; }), 20);
    EXPECT_GT(countWhere(rest.copy(textArea), isPrimary), 20);
    EXPECT_EQ(countWhere(rest.copy(textArea), isWhite), 0);

    hover(button);
    const QImage hovered = pictureOf(button);
    // The icon over the fill: wherever it is opaque it is the same primary colour as before.
    const QImage iconBefore = rest.copy(iconArea);
    const QImage iconAfter = hovered.copy(iconArea);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Only pixels that are fully opaque at rest are compared. At a soft edge the hover
            // fill shines through, so the colour there changes even though the icon is drawn the
            // same.
            if (iconBefore.pixelColor(x, y).alpha() == 255) {
                EXPECT_EQ(iconAfter.pixelColor(x, y), iconBefore.pixelColor(x, y)) << x << "," << y;
            }
        }
    }

    EXPECT_GT(countWhere(hovered.copy(textArea), isWhite), 20);
    EXPECT_EQ(countWhere(hovered.copy(textArea), isPrimary), 0);

    // Sent directly, like the enter event in hover(), so that the pointer's real position plays no
    // part.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovering());
}

TEST(IconButton, APressShrinksTheFaceOverAFifthOfASecondAndAReleaseOutsideRestoresItWithoutAClick)
{
    // Animations and clock are declared before the window and so are destroyed after it: the
    // button never outlives what drives its movement.
    const ScopedAnimations animations(true);
    ManualClock clock;
    Shown shown(new IconButton(Title::string(QStringLiteral("Save"))));
    IconButton& button = *shown.button;
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_TRUE(button.isPressed());
    // The steps add up to 80, 199 and 219 ms. The first two fall short of 200 ms, so the scale
    // must still be above 0.95; the last is past it and must land exactly on 0.95.
    clock.advance(std::chrono::milliseconds(80));
    EXPECT_LT(button.faceScale(), 1.0);
    EXPECT_GT(button.faceScale(), 0.95) << "still on its way";
    clock.advance(std::chrono::milliseconds(119));
    EXPECT_GT(button.faceScale(), 0.95) << "still on its way";
    clock.advance(std::chrono::milliseconds(20)); // the first frame past the fifth of a second
    EXPECT_DOUBLE_EQ(button.faceScale(), 0.95);

    // 30 px beyond the right edge and 10 px above the top, so the release falls outside the
    // button. It must end the press and let the face grow back, but count as no click.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(button.width() + 30, -10));
    EXPECT_FALSE(button.isPressed());
    clock.advance(std::chrono::milliseconds(220));
    EXPECT_DOUBLE_EQ(button.faceScale(), 1.0);
    EXPECT_EQ(clicked.count(), 0);

    // A whole click inside shows that the abandoned press left nothing behind that blocks the next
    // one.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(clicked.count(), 1);
}

// The locale is set on the parent alone. Qt hands it down to children that have no locale of their
// own, which is how both buttons hear of each change.
TEST(IconButton, AKeyTitleFollowsTheLocaleAndAStringTitleNever)
{
    QWidget parent;
    parent.setLocale(QLocale(QStringLiteral("ja")));
    auto* key = new IconButton(Title::key(QStringLiteral("Cancel")), Shortcut::none, {}, {}, &parent);
    auto* string = new IconButton(Title::string(QStringLiteral("Cancel")), Shortcut::none, {}, {}, &parent);
    // The Japanese wording is not spelled out: it only has to differ from the key, and the next
    // check rules out that it differs merely by being empty.
    EXPECT_NE(key->shownText(), QStringLiteral("Cancel"));
    EXPECT_FALSE(key->shownText().isEmpty());
    EXPECT_EQ(string->shownText(), QStringLiteral("Cancel"));

    // Kept to show that the size hint is worked out again for the new text; a width remembered
    // from the Japanese title would fail the comparison below.
    const int japaneseWidth = key->sizeHint().width();
    parent.setLocale(QLocale(QStringLiteral("es")));
    EXPECT_EQ(key->shownText(), QStringLiteral("Cancelar"));
    EXPECT_NE(key->sizeHint().width(), japaneseWidth);
    EXPECT_EQ(string->shownText(), QStringLiteral("Cancel"));
    parent.setLocale(QLocale(QStringLiteral("en")));
    EXPECT_EQ(key->shownText(), QStringLiteral("Cancel"));
}

TEST(IconButton, ReturnEnterAndEscRunTheButtonsThatCarryThemWhileEnabled)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // Created without a parent; the layout gives them to the window, which lives on the stack and
    // deletes them at the end.
    auto* ok = new IconButton(Title::string(QStringLiteral("OK")), Shortcut::defaultAction);
    auto* cancel = new IconButton(Title::string(QStringLiteral("Cancel")), Shortcut::cancelAction);
    auto* plain = new IconButton(Title::string(QStringLiteral("Copy")));
    for (auto* button : {ok, cancel, plain})
        layout->addWidget(button);
    window.show();
    window.activateWindow();
    // Shortcuts fire only in an active window, so the test stops here if activation fails instead
    // of reporting misleading click counts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy okClicked(ok, &QAbstractButton::clicked);
    QSignalSpy cancelClicked(cancel, &QAbstractButton::clicked);
    QSignalSpy plainClicked(plain, &QAbstractButton::clicked);

    QTest::keyClick(&window, Qt::Key_Return);
    // Return is the main key and Enter the one on the keypad. Qt treats them as different keys,
    // and the default action must answer to both, hence two clicks.
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_EQ(okClicked.count(), 2);
    EXPECT_FALSE(ok->isPressed()); // the shortcut has no pressed look
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(cancelClicked.count(), 1);
    // The plain button carries no shortcut. Its count is checked after Return, Enter, Escape and
    // Space have all gone to the window, so it covers the four keys together.
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(plainClicked.count(), 0);

    // One button is disabled and the other hidden, two separate ways to take a shortcut out of
    // use. The counts must stay at the 2 and 1 reached above.
    ok->setEnabled(false);
    cancel->hide();
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(okClicked.count(), 2);
    EXPECT_EQ(cancelClicked.count(), 1);
}

TEST(IconImage, ASymbolWinsOverAnAssetOfTheSameNameAndAnAssetIsDrawnInTheColour)
{
    // The test embeds an asset "house" that is a filled square; the symbol is a line drawing.
    ASSERT_TRUE(IconProvider::hasSymbol(QStringLiteral("house")));
    ASSERT_TRUE(IconProvider::hasAsset(QStringLiteral("house")));
    const QImage house = IconProvider::icon(QStringLiteral("house"), QSize(24, 24), Qt::red, 1.0).toImage();
    // A filled square would cover up to 576 pixels. A count above 30 and below 288 can only come
    // from the line drawing, so the symbol won.
    const int covered = countWhere(house, [](QColor c) { return c.alpha() > 128; });
    EXPECT_GT(covered, 30);
    EXPECT_LT(covered, 24 * 24 / 2);

    const QImage language = IconProvider::icon(QStringLiteral("Language"), QSize(24, 24), Qt::red, 1.0).toImage();
    const auto red = [](QColor c) { return c.red() > 250 && c.green() < 5 && c.blue() < 5; };
    // Tinting must replace the colour and leave the transparency: enough solid pixels are red, and
    // the next check allows no other colour even in faint edge pixels.
    EXPECT_GT(countWhere(language, [&](QColor c) { return c.alpha() > 200 && red(c); }), 30);
    EXPECT_EQ(countWhere(language, [&](QColor c) { return c.alpha() > 0 && !red(c); }), 0);
}

// An image without an icon must be hidden, not merely 0 px wide: a box layout leaves out hidden
// widgets together with their spacing. The widget after it then sits at 0 and not at 8, and behind
// a real icon at 24 + 8 = 32.
TEST(IconImage, NoNameOrAnUnknownNameTakesNoSpaceInARow)
{
    struct Row {
        const char* iconKind;
        int width;
    };
    for (const Row& row : {Row{"", 0}, Row{"no.such.icon", 0}, Row{"Language", 24}, Row{"eye", 24}}) {
        QWidget parent;
        auto* layout = new QHBoxLayout(&parent);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* image = new IconImage(QString::fromLatin1(row.iconKind), 24, 24, ControlStyle::primary());
        auto* after = new QWidget;
        after->setFixedSize(10, 10);
        layout->addWidget(image);
        layout->addWidget(after);
        parent.show();
        EXPECT_EQ(after->x(), row.width ? row.width + 8 : 0) << row.iconKind;
        EXPECT_EQ(image->isVisible(), row.width > 0) << row.iconKind;
    }
}

TEST(IconProvider, EveryIconFileDrawsAndEveryNameTheScreensUseHasOne)
{
    for (const QString& folder : {QStringLiteral(":/symbols"), QStringLiteral(":/assets")}) {
        const QStringList files = QDir(folder).entryList(QDir::Files);
        // Guards the loop below: a missing folder lists no files, and the test would then pass
        // without drawing anything.
        EXPECT_GT(files.size(), 10) << folder.toStdString();
        for (const QString& file : files) {
            // completeBaseName cuts at the last dot only. Names contain dots themselves, and
            // baseName would shorten "eye.slash" to "eye".
            const QString name = QFileInfo(file).completeBaseName();
            const QImage image = folder.endsWith(QLatin1String("symbols"))
                ? IconProvider::symbol(name, QSize(24, 24), Qt::black, 1.0).toImage()
                : IconProvider::picture(name, QSize(48, 48), 1.0).toImage();
            EXPECT_GT(countWhere(image, [](QColor c) { return c.alpha() > 100; }), 10) << file.toStdString();
        }
    }
    QStringList names = symbolNames() + imageAssetNames();
    // These names are typed in by hand, so a new one that is in neither of the two lists above is
    // covered only once it is added here.
    names << "eye"
          << "eye.slash"
          << "minus.circle"
          << "xmark.circle"
          << "info.circle.fill"
          << "arrow.down.circle.fill"
          << "square"
          << "checkmark.square.fill"
          << "triangle.fill"
          << "minus"
          << "plus"
          << "Language"
          << "kyvlogo"
          << "Success"
          << "Fail"
          << "Lumora"
          << "LumoraNFC"
          << "LumoraPlus"
          << "LumoraPlus2"
          << "LumoraPlusBio";
    for (const QString& name : names)
        EXPECT_TRUE(IconProvider::hasIcon(name)) << name.toStdString();
}

TEST(IconProvider, PicturesKeepTheirOwnColoursAndNamesArePlainFileNames)
{
    const QImage success = IconProvider::picture(QStringLiteral("Success"), QSize(100, 100), 1.0).toImage();
    EXPECT_TRUE(near(pixelAt(success, 10, 50), ControlStyle::green(), 20)); // green ring, white tick
    EXPECT_TRUE(near(pixelAt(success, 50, 60), Qt::white, 60) || near(pixelAt(success, 43, 66), Qt::white, 60));
    // A name must be a bare file name. "../symbols/house" would lead to an existing symbol if it
    // were used as a path, yet it has to count as unknown.
    for (const char* name : {"../symbols/house", "symbols/house", ""})
        EXPECT_FALSE(IconProvider::hasIcon(QString::fromLatin1(name))) << name;
    // A default QSize is invalid (-1 by -1), so even a name that exists gives a null picture.
    EXPECT_TRUE(IconProvider::icon(QStringLiteral("house"), QSize(), Qt::red, 1.0).isNull());
}

} // namespace
