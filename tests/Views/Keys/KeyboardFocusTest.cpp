// Screens with fields open with the first field holding the keyboard, and Tab walks the
// screen's fields and buttons in reading order.
#include "KeyScreensFixture.h"

#include "Views/Keys/ResetView.h"
#include "Views/ScreenKit/NavItemListView.h"

#include <QApplication>

namespace {

class KeyboardFocus : public KeyScreensTest {
protected:
    QWidget* page() { return content().pageColumn()->page(); }

    QRect placeOf(QWidget* widget) { return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()); }

    // The widgets Tab reaches from the focused one until the focus leaves the page.
    std::vector<QWidget*> tabWalk()
    {
        std::vector<QWidget*> walked;
        for (QWidget* focused = QApplication::focusWidget(); focused && page()->isAncestorOf(focused);
             focused = QApplication::focusWidget()) {
            if (std::find(walked.begin(), walked.end(), focused) != walked.end())
                break;
            walked.push_back(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        return walked;
    }

    void expectReadingOrder(const std::vector<QWidget*>& walked)
    {
        for (size_t i = 1; i < walked.size(); ++i) {
            const QRect before = placeOf(walked[i - 1]);
            const QRect after = placeOf(walked[i]);
            const bool nextRow = after.center().y() > before.bottom();
            const bool sameRowFurtherRight = after.center().y() >= before.top() && after.x() > before.x();
            EXPECT_TRUE(nextRow || sameRowFurtherRight)
                << walked[i - 1]->metaObject()->className() << " at " << before.x() << "," << before.y() << " then "
                << walked[i]->metaObject()->className() << " at " << after.x() << "," << after.y();
        }
    }

    // Every field and button of the page that Tab can stop at.
    std::vector<QWidget*> tabStops()
    {
        std::vector<QWidget*> stops;
        for (QWidget* widget : page()->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled()
                && !widget->focusProxy())
                stops.push_back(widget);
        }
        return stops;
    }
};

TEST_F(KeyboardFocus, TheFirstFieldHasTheKeyboardAndTabReadsThePage)
{
    DeviceItemRef key = makeKeyItem(QStringLiteral("Lumora"), QStringLiteral("Reader 0"));
    key->pinPresent = true;
    key->minPinLength = 6;
    vm->deviceList.set({key});
    vm->setSelectedDeviceItem(key);

    struct Row {
        const char* what;
        std::function<void()> open;
        size_t fields;
    };
    const Row rows[] = {
        {"OTP PIN", [&] { openOtp(NavPage::authOtpPin); }, 1},
        {"OTP add", [&] { openOtp(NavPage::otpAdd); }, 2},
        {"Lumora PIN change", [&] { openApplication(NavPage::changeLumoraPin); }, 3},
        {"OTP PIN change", [&] { openApplication(NavPage::changeOtpPin); }, 3},
        {"OTP reset",
            [&] {
                openApplication(NavPage::factoryReset);
                userClick(*shown<ResetView>()->menu()->row(*vm->navLists.factoryResetNavItems.back()));
            },
            1},
    };
    vm->navLists.factoryResetNavItems.back()->setVisible(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vm->setCurPage(NavPage::home);
        row.open();
        QCoreApplication::processEvents();
        auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(focused) << "no field has the keyboard";
        ASSERT_TRUE(page()->isAncestorOf(focused));
        // The first field in reading order.
        for (QLineEdit* other : page()->findChildren<QLineEdit*>()) {
            if (other->isVisible() && other != focused) {
                const QRect first = placeOf(focused);
                const QRect second = placeOf(other);
                EXPECT_TRUE(first.y() < second.y() || (first.y() == second.y() && first.x() < second.x()));
            }
        }
        const std::vector<QWidget*> walked = tabWalk();
        expectReadingOrder(walked);
        EXPECT_GE(std::count_if(walked.begin(), walked.end(), [](QWidget* w) { return qobject_cast<QLineEdit*>(w); }),
            static_cast<long>(row.fields));
        for (QWidget* stop : tabStops())
            EXPECT_NE(std::find(walked.begin(), walked.end(), stop), walked.end()) << stop->metaObject()->className();
    }
}

// A busy moment (a card event, a key arriving) disables the page; the field that had the
// keyboard has it again afterwards, so typing goes on where it went before.
TEST_F(KeyboardFocus, TheFieldKeepsTheKeyboardAcrossABusyMoment)
{
    DeviceItemRef key = makeKeyItem(QStringLiteral("Lumora"), QStringLiteral("Reader 0"));
    key->pinPresent = true;
    vm->deviceList.set({key});
    vm->setSelectedDeviceItem(key);
    openApplication(NavPage::changeLumoraPin);
    QCoreApplication::processEvents();
    std::vector<QLineEdit*> fields;
    for (QLineEdit* field : page()->findChildren<QLineEdit*>()) {
        if (field->isVisible())
            fields.push_back(field);
    }
    ASSERT_GE(fields.size(), 2u);
    fields[1]->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), fields[1]);

    vm->busy.set(true);
    vm->busy.set(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1234"));
    EXPECT_EQ(fields[1]->text().size(), 4);

    // A page that opens while the content is disabled (an operation ending on it) has its first
    // field once the content is usable again.
    vm->setCurPage(NavPage::home);
    vm->busy.set(true);
    openApplication(NavPage::changeOtpPin);
    vm->busy.set(false);
    QCoreApplication::processEvents();
    auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(focused) << "no field has the keyboard";
    EXPECT_TRUE(page()->isAncestorOf(focused));
}

} // namespace
