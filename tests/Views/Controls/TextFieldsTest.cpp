#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/EditBox.h"
#include "Views/Controls/PasswordEditBox.h"

#include "WidgetProbes.h"
#include "support/FreedMemoryWatch.h"
#include "support/QtTestSupport.h"
#include "support/ScopedAnimations.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// A window holding one field and a second focus target.
template <class Field> struct FieldWindow {
    FieldWindow()
        : field(new Field)
        , other(new QLineEdit)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(field);
        layout->addWidget(other);
        window.resize(300, 140);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
    Field* field;
    QLineEdit* other;
};

// Qt's undo history keeps each typed character in a record of its own (16 bytes in Qt 6: the
// command, the character and three positions), out of the field's reach.
constexpr size_t kQtUndoRecord = 16;

// The blocks freed while the watch lived that held the secret in part, Qt's undo history aside.
std::vector<std::string> partialCopies(const FreedMemoryWatch& watch)
{
    std::vector<std::string> copies;
    for (const FreedMemoryWatch::Spread& spread : watch.spreadBlocks()) {
        if (spread.spacing != kQtUndoRecord)
            copies.push_back(std::to_string(spread.characters) + " characters " + std::to_string(spread.spacing)
                + " bytes apart in a block of " + std::to_string(spread.blockSize));
    }
    return copies;
}

TEST(EditBox, AFocusGainSelectsWhateverTheFieldHoldsAFifthOfASecondLaterWhereverTheFocusIsThen)
{
    struct Row {
        const char* name;
        QString start;
        QString typed; // within the 100 ms
        bool leaveAtOnce;
        QString selected;
    };
    const Row rows[] = {
        {"three characters", QStringLiteral("abc"), {}, false, QStringLiteral("abc")},
        {"empty", {}, {}, false, {}},
        {"typed meanwhile", QStringLiteral("ab"), QStringLiteral("xy"), false, QStringLiteral("abxy")},
        {"focus moved on", QStringLiteral("abc"), {}, true, QStringLiteral("abc")},
    };
    for (const Row& row : rows) {
        FieldWindow<EditBox> shown;
        shown.field->setText(row.start);
        QLineEdit* edit = shown.field->lineEdit();
        edit->setFocus(Qt::MouseFocusReason);
        edit->end(false);
        QTest::keyClicks(edit, row.typed);
        EXPECT_FALSE(edit->hasSelectedText()) << row.name;
        if (row.leaveAtOnce)
            shown.other->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(spinUntil([&] { return edit->selectedText() == row.selected; }, std::chrono::seconds(10)))
            << row.name << ": " << edit->selectedText().toStdString();
        if (row.selected.isEmpty()) {
            EXPECT_EQ(edit->cursorPosition(), edit->text().size()) << row.name;
        }
    }
}

TEST(EditBox, ReportsUserEditsOnlyAndReturnRunsNothing)
{
    FieldWindow<EditBox> shown;
    QSignalSpy edited(shown.field, &EditBox::textEdited);
    shown.field->setText(QStringLiteral("owner"));
    EXPECT_EQ(edited.count(), 0);
    QLineEdit* edit = shown.field->lineEdit();
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, QStringLiteral("s"));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("owners"));

    // An equal write from the owner keeps the cursor where the user left it.
    edit->setCursorPosition(2);
    shown.field->setText(QStringLiteral("owners"));
    EXPECT_EQ(edit->cursorPosition(), 2);

    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(shown.field->text(), QStringLiteral("owners"));
}

TEST(EditBox, TheBoxIs30HighAndItsBorderLiesInThe3PxAroundIt)
{
    const ScopedAnimations animations(false); // the border's colour fades on focus changes
    QWidget parent;
    parent.resize(240, 60);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::white);
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    auto* field = new EditBox({}, {}, &parent);
    field->setGeometry(10, 10, 200, field->height());
    parent.show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    const QRect box = field->boxRect().translated(field->pos());
    EXPECT_EQ(box.height(), 30);

    // Focused (the window gives it the focus) in the accent colour, then in the primary one.
    ASSERT_TRUE(field->showsFocus());
    for (const QColor& border : {ControlStyle::accent(), ControlStyle::primary()}) {
        const QImage image = pictureOf(parent);
        const int middle = box.center().y();
        const QColor background = ControlStyle::colour(ColourAsset::backgroundColor);
        EXPECT_TRUE(near(pixelAt(image, box.left() + 20, middle), background, 2));
        EXPECT_TRUE(near(pixelAt(image, box.center().x(), box.top()), background, 2));
        // Along the sides: the border from the box's edge out to 3 px beyond, white after that.
        for (int d : {1, 2, 3}) {
            EXPECT_TRUE(near(pixelAt(image, box.left() - d, middle), border, 40)) << d;
            EXPECT_TRUE(near(pixelAt(image, box.center().x(), box.top() - d), border, 40)) << d;
        }
        EXPECT_TRUE(near(pixelAt(image, box.left() - 5, middle), Qt::white, 2));
        field->lineEdit()->clearFocus();
        EXPECT_FALSE(field->showsFocus());
    }
}

TEST(EditBox, ADisabledFieldDrawsItsTextGreyed)
{
    QWidget parent;
    auto* field = new EditBox({}, {}, &parent);
    field->resize(200, field->sizeHint().height());
    field->lineEdit()->setText(QStringLiteral("Token label"));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const int enabled = darkestLightness(pictureOf(*field->lineEdit()));
    field->setEnabled(false);
    const int disabled = darkestLightness(pictureOf(*field->lineEdit()));
    EXPECT_GT(disabled, enabled + 40) << "enabled " << enabled << ", disabled " << disabled;
}

TEST(PasswordEditBox, TheEyeShowsAndMasksTheSameTextAndTheFieldIsAPasswordForInputMethods)
{
    FieldWindow<PasswordEditBox> shown;
    PasswordEditBox& box = *shown.field;
    QLineEdit* edit = box.lineEdit();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("1234"));
    EXPECT_EQ(box.secret(), SecretBytes::fromText("1234"));

    struct Step {
        bool secure;
        const char* eye;
        QLineEdit::EchoMode echo;
    };
    const Step steps[] = {{true, "eye.slash", QLineEdit::Password}, {false, "eye", QLineEdit::Normal},
        {true, "eye.slash", QLineEdit::Password}};
    for (const Step& step : steps) {
        EXPECT_EQ(box.isSecure(), step.secure);
        EXPECT_EQ(box.eyeSymbol(), QString::fromLatin1(step.eye));
        EXPECT_EQ(edit->echoMode(), step.echo);
        EXPECT_EQ(box.secret(), SecretBytes::fromText("1234"));
        const Qt::InputMethodHints hints = edit->inputMethodHints();
        EXPECT_TRUE(hints & Qt::ImhSensitiveData);
        EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
        EXPECT_EQ(bool(hints & Qt::ImhHiddenText), step.secure);
        QTest::mouseClick(box.eyeButton(), Qt::LeftButton);
    }
    // The eye sits against the box's trailing edge.
    const QRect eye = box.eyeButton()->geometry();
    EXPECT_EQ(eye.right(), box.boxRect().right());
}

TEST(PasswordEditBox, ReportsEditsWithoutCarryingTheSecretAndLocalisesItsPlaceholder)
{
    FieldWindow<PasswordEditBox> shown;
    QSignalSpy edited(shown.field, &PasswordEditBox::secretEdited);
    shown.field->setSecret(SecretBytes::fromText("owner"));
    EXPECT_EQ(edited.count(), 0);
    shown.field->lineEdit()->setFocus();
    QTest::keyClick(shown.field->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(edited.count(), 1);
    EXPECT_TRUE(edited.at(0).isEmpty());
    EXPECT_EQ(shown.field->secret(), SecretBytes::fromText("owne"));

    QWidget parent;
    parent.setLocale(QLocale(QStringLiteral("es")));
    auto* field = new PasswordEditBox(QStringLiteral("Cancel"), {}, &parent);
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("Cancelar"));
    parent.setLocale(QLocale(QStringLiteral("en")));
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("Cancel"));
}

// Qt frees the field's text when it is replaced and, while it is shown, the copy it lays out for
// display whenever that is redone: the field wipes both before they go. A typed secret emptied by its owner
// or deleted with the field, masked, shown or masked again, leaves no copy in freed memory, whole
// or in part.
TEST(PasswordEditBox, ATypedSecretEmptiedOrDeletedLeavesNoCopyInFreedMemory)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const QString typed = QString::fromLatin1(kFreedMemoryMarker); // the test's own copy outlives the watch
    for (const bool deleted : {false, true}) {
        for (const int eyeClicks : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message()
                << (deleted ? "deleted" : "emptied") << " after " << eyeClicks << " clicks on the eye");
            FieldWindow<PasswordEditBox> shown;
            PasswordEditBox* box = shown.field;
            FreedMemoryWatch watch;
            box->lineEdit()->setFocus();
            QTest::keyClicks(box->lineEdit(), typed);
            for (int click = 0; click < eyeClicks; ++click)
                QTest::mouseClick(box->eyeButton(), Qt::LeftButton);
            EXPECT_EQ(box->secret(), SecretBytes::fromText(kFreedMemoryMarker));
            if (deleted) {
                delete box;
            } else {
                box->setSecret({});
                EXPECT_TRUE(box->lineEdit()->text().isEmpty());
            }
            EXPECT_EQ(watch.blocksHolding(), 0u) << "largest such block: " << watch.largestBlockHolding() << " bytes";
            EXPECT_THAT(partialCopies(watch), testing::IsEmpty());
        }
    }
}

// Typed with the eye open, each keystroke lays the text out anew; selecting it all and typing
// over it removes it whole. Neither leaves the secret in freed memory, whole or in part: only Qt's
// undo history, which the field cannot reach, keeps each typed character in a record of its own.
TEST(PasswordEditBox, ASecretTypedWhileShownLeavesNoCopyWholeOrInPart)
{
    if (!FreedMemoryWatch::available())
        GTEST_SKIP() << "no hook on freed memory without AddressSanitizer";
    const QString typed = QString::fromLatin1(kFreedMemoryMarker); // the test's own copy outlives the watch
    enum class Then { emptied, deleted, typedOver, erased };
    for (const Then then : {Then::emptied, Then::deleted, Then::typedOver, Then::erased}) {
        SCOPED_TRACE(testing::Message() << "then " << int(then));
        FieldWindow<PasswordEditBox> shown;
        PasswordEditBox* box = shown.field;
        QTest::mouseClick(box->eyeButton(), Qt::LeftButton);
        ASSERT_FALSE(box->isSecure());
        box->lineEdit()->setFocus();
        FreedMemoryWatch watch;
        QTest::keyClicks(box->lineEdit(), typed);
        EXPECT_EQ(box->secret(), SecretBytes::fromText(kFreedMemoryMarker));
        switch (then) {
        case Then::emptied:
            box->setSecret({});
            break;
        case Then::deleted:
            delete box;
            break;
        case Then::typedOver:
            QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->lineEdit(), QStringLiteral("0"));
            EXPECT_EQ(box->secret(), SecretBytes::fromText("0"));
            break;
        case Then::erased:
            QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
            EXPECT_TRUE(box->secret().empty());
            break;
        }
        EXPECT_EQ(watch.blocksHolding(), 0u) << "largest such block: " << watch.largestBlockHolding() << " bytes";
        EXPECT_THAT(partialCopies(watch), testing::IsEmpty());
    }
}

} // namespace

TEST(MonospacedFont, DrawsDigestsAndKeysWithOneAdvanceAtEverySize)
{
    // Whatever face the desktop's "monospace" resolves to (fontconfig does not mark every
    // monospaced face fixed pitch), what the user sees has columns that line up.
    const QString shown = QStringLiteral("iiiiWWWW0123abcdef.:-_/+=");
    for (const int pixelSize : {10, 11, 13, 18})
        EXPECT_TRUE(ControlStyle::drawsMonospaced(ControlStyle::monospacedFont(pixelSize), shown)) << pixelSize;
    EXPECT_FALSE(ControlStyle::drawsMonospaced(ControlStyle::font(13), shown)) << "the regular face is proportional";
}
