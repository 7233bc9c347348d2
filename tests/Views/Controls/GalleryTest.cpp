// Every control in its states in one window, saved as a picture for a look (under Xvfb the
// whole screen is taken, so the plain combo box's pop-up list shows too).
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularButton.h"
#include "Views/Controls/CircularImageButton.h"
#include "Views/Controls/CircularProgress.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/IconImage.h"
#include "Views/Controls/IconProvider.h"
#include "Views/Controls/PasswordEditBox.h"
#include "Views/Controls/PlainComboBox.h"
#include "Views/Controls/RepeatButton.h"
#include "Views/Controls/RoundedComboBox.h"
#include "Views/Controls/RoundedProgressBar.h"
#include "Views/Controls/SelectionSwitch.h"

#include "WidgetProbes.h"
#include "support/ScopedAnimations.h"

#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Lays the widgets out side by side in a new line, which becomes their parent and itself needs a
// parent from the caller. AlignVCenter keeps each at its own height, and the stretch at the end
// takes the spare width, so the controls stay together on the left.
QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setSpacing(16);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch();
    return line;
}

TEST(Gallery, EveryControlInItsStates)
{
    // Must come before the controls are used: the states set up below are then reached at once,
    // and the picture cannot catch one halfway.
    const ScopedAnimations animations(false);
    QWidget window;
    // Without a frame, x() and y() are the corner of the content itself, which the grab from the
    // screen below relies on.
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(900, 560);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, ControlStyle::colour(ColourAsset::backgroundColor));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);

    // Controls that need an event once the window is up are kept in variables. The others are made
    // in place in the rows and are owned by the window through the layouts.
    auto* hovered
        = new IconButton(IconButton::Title::string(QStringLiteral("Cancel")), IconButton::Shortcut::cancelAction);
    auto* pressed
        = new IconButton(IconButton::Title::string(QStringLiteral("OK")), IconButton::Shortcut::defaultAction, {}, 100);
    auto* disabled = new IconButton(IconButton::Title::key(QStringLiteral("Cancel")));
    disabled->setEnabled(false);
    column->addWidget(row({new IconButton(IconButton::Title::key(QStringLiteral("Save"))), hovered, pressed,
        new IconButton(IconButton::Title::string(QStringLiteral("Reset")), IconButton::Shortcut::none,
            QStringLiteral("FactoryReset")),
        new IconButton(IconButton::Title::string(QStringLiteral("Change OTP PIN")), IconButton::Shortcut::none,
            QStringLiteral("ChangePIN")),
        disabled}));

    auto* edit = new EditBox;
    edit->setText(QStringLiteral("My key"));
    edit->setFixedWidth(200);
    auto* masked = new PasswordEditBox(QStringLiteral("Enter the user PIN"));
    masked->setSecret(SecretBytes::fromText("123456"));
    masked->setFixedWidth(220);
    // Holds the same text as the box before it. Its eye button is clicked later, so the two can be
    // compared in the picture.
    auto* shown = new PasswordEditBox(QStringLiteral("Enter the user PIN"));
    shown->setSecret(SecretBytes::fromText("123456"));
    shown->setFixedWidth(220);
    auto* empty = new PasswordEditBox(QStringLiteral("Current PIN"));
    empty->setFixedWidth(200);
    column->addWidget(row({edit, masked, shown, empty}));

    auto* on = new CheckBox(QStringLiteral("Select All"));
    on->setChecked(true);
    auto* ticked = new CheckBox;
    ticked->setChecked(true);
    column->addWidget(row({new CheckBox, ticked, new CheckBox(QStringLiteral("Select All")), on,
        new SelectionSwitch(true, QStringLiteral("PKI"), QStringLiteral("FIDO")),
        new SelectionSwitch(false, QStringLiteral("PKI"), QStringLiteral("FIDO"))}));

    column->addWidget(row({new IconImage(QStringLiteral("Language"), 24, 24, ControlStyle::primary()),
        new CircularButton(QStringLiteral("minus.circle"), 44, 0.5, 0, false),
        new CircularButton(QStringLiteral("xmark.circle"), 44, 0.5, 0, false),
        new CircularButton(QStringLiteral("plus"), 44, 0.5, 0, true),
        new CircularImageButton(QStringLiteral("info.circle.fill")),
        new CircularImageButton(QStringLiteral("arrow.down.circle.fill")), new RepeatButton(QStringLiteral("minus")),
        new RepeatButton(QStringLiteral("plus")),
        new IconImage(QStringLiteral("touchid"), 48, 48, ControlStyle::green())}));

    const QColor blue = ControlStyle::colour(ColourAsset::selectedBackground);
    QColor ringBackground = ControlStyle::gray();
    // The alpha goes on a local copy, so the style's own gray is left as it was.
    ringBackground.setAlphaF(0.3);
    auto* ring = new CircularProgress(50, 3, ControlStyle::green(), true, ringBackground);
    ring->setFixedSize(20, 20);
    auto* ring2 = new CircularProgress(83, 3, ControlStyle::green(), true, ringBackground);
    ring2->setFixedSize(20, 20);
    column->addWidget(row({ring, ring2,
        new RoundedProgressBar(0.6,
            {.width = 500,
                .height = 24,
                .borderColor = blue,
                .fillColor = blue,
                .backgroundColor = Qt::transparent,
                .lineWidth = 3,
                .cornerRadius = 12})}));

    // Position 2 selects JP. Its list opens in a separate window, which decides how the picture
    // must be taken.
    auto* plain = new PlainComboBox(QStringList{"EN", "CN", "JP", "ES"}, QString(), 2);
    plain->setFixedSize(40, 30);
    auto* rounded = new RoundedComboBox(QStringList{"SHA-1", "SHA-256", "SHA-512"}, QStringLiteral("Algorithm"), 1);
    rounded->setFixedWidth(110);
    auto* closed = new RoundedComboBox(QStringList{"HOTP", "TOTP"}, QStringLiteral("Mode"), 1);
    closed->setFixedWidth(110);
    // Position -1 selects no entry, so this box shows its placeholder beside a box that has a
    // value.
    auto* placeholder = new RoundedComboBox(QStringList{"6", "8"}, QStringLiteral("Digits"), -1);
    placeholder->setFixedWidth(110);
    column->addWidget(row({plain, new QLabel(QStringLiteral("Mode")), closed, placeholder, rounded}));
    column->addStretch();

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The hover is made with an event sent to the button, so it does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), hovered->mapToGlobal(QPointF(3, 3)));
    QCoreApplication::sendEvent(hovered, &enter);
    // Pressed here and released at the end of the test, so the picture is taken while the button
    // is held down.
    QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
    QTest::mouseClick(shown->eyeButton(), Qt::LeftButton);
    QTest::mouseClick(plain, Qt::LeftButton, {}, plain->fieldRect().center());
    // QTest hands the click directly to the triangle button, so the pop-up opened just before does
    // not take it as a click outside and close. That is how both lists can be open in one picture.
    QTest::mouseClick(rounded->triangleButton(), Qt::LeftButton);
    // Both lists open and drawn: the plain one in a pop-up window, the rounded one over the window.
    ASSERT_TRUE(plain->isExpanded());
    ASSERT_TRUE(rounded->isExpanded());
    // The pop-up is a window of its own, so the earlier wait for the main window says nothing
    // about it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plain->popup()));
    // Being expanded does not mean being painted. Posted layout and update events are delivered
    // here, so that both lists are drawn before the picture is taken.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // On xcb the region is cut from the whole screen, which brings in the plain box's pop-up
    // window. Elsewhere grab() renders this window and its children: the rounded box's list is
    // among them, the pop-up is not.
    const bool wholeScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const QPixmap picture = wholeScreen
        ? window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height())
        : window.grab();
    // Saving a picture does not create folders, so the path is made first; mkpath() also succeeds
    // when it already exists.
    QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));
    // The platform's name is part of the file name, so a run on another platform does not
    // overwrite this picture.
    const QString file
        = QStringLiteral(VARNEL_SCREENSHOT_DIR "/controls-gallery-%1.png").arg(QGuiApplication::platformName());
    ASSERT_TRUE(picture.save(file));

    // Not blank: the controls bring many colours.
    const QImage image = picture.toImage();
    // The image is counted in device pixels and the window in logical ones: 900 by 560 at ratio 2
    // must give 1800 by 1120.
    EXPECT_EQ(image.size(), window.size() * picture.devicePixelRatio());
    QSet<QRgb> colours;
    // Every second pixel each way is enough to count colours and costs a quarter of the work: 450
    // * 280 = 126000 samples at ratio 1.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 50);
    QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().center());
}

TEST(Gallery, EveryIconAndPicture)
{
    QStringList icons;
    // Both folders are inside the program's Qt resources, so the sheet shows what was built in and
    // needs no files on disk.
    for (const QString& folder : {QStringLiteral(":/symbols"), QStringLiteral(":/assets")}) {
        // Symbol names contain dots, so the complete base name is needed: a file xmark.circle.svg
        // gives xmark.circle, where baseName() would stop at xmark.
        for (const QString& file : QDir(folder).entryList(QDir::Files))
            icons << QFileInfo(file).completeBaseName();
    }
    constexpr int kCell = 64;
    constexpr int kPerRow = 10;
    // The division rounds up so that a part-filled row gets its space, and each row is two cells
    // high. With 23 icons that makes (23 + 9) / 10 = 3 rows, so 640 by 384 pixels. With no icons
    // the height is 0, the image is null and the save at the end fails the test.
    QImage sheet(kPerRow * kCell, static_cast<int>((icons.size() + kPerRow - 1) / kPerRow) * kCell * 2,
        QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds whatever was in its memory, so it must be filled before anything is drawn
    // over it.
    sheet.fill(ControlStyle::colour(ColourAsset::backgroundColor));
    QPainter painter(&sheet);
    for (qsizetype i = 0; i < icons.size(); ++i) {
        // Each as an icon in the primary colour, and below it in its own colours.
        const QRect cell(
            static_cast<int>(i % kPerRow) * kCell, static_cast<int>(i / kPerRow) * kCell * 2, kCell, kCell);
        // Icon 13 falls in column 3 of row 1, so its cell starts at (192, 128) and its picture is
        // one cell lower, at y 192. A 48 px icon leaves a margin of 8 px in the 64 px cell, and a
        // 56 px picture leaves 4.
        IconProvider::drawCentred(
            painter, cell, IconProvider::icon(icons[i], QSize(48, 48), ControlStyle::primary(), 1.0));
        IconProvider::drawCentred(
            painter, cell.translated(0, kCell), IconProvider::picture(icons[i], QSize(56, 56), 1.0));
    }
    // Painting is ended explicitly because the painter would otherwise still be active on the
    // sheet while it is saved.
    painter.end();
    // The folder is made here as well, since this test may run without the other one.
    QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));
    EXPECT_TRUE(sheet.save(QStringLiteral(VARNEL_SCREENSHOT_DIR "/icons.png")));
}

} // namespace
