// The OTP slot list offscreen with the view model's list set directly: header states, rows and
// their clicks, the countdown, Copy, the language of the labels, and rows that stay themselves
// while others come and go.
#include "KeyScreensFixture.h"
#include "WidgetProbes.h"
#include "support/ScopedAnimations.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/CircularProgress.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Keys/OtpDisplayView.h"
#include "Views/Keys/OtpItemView.h"
#include "Views/Keys/OtpListView.h"

#include <QClipboard>
#include <QLabel>

namespace {

OtpItemRef slotItem(int slot, const QString& name, OtpType type = OtpType::totp, uint8_t digits = 6,
    HashAlgorithm algorithm = HashAlgorithm::sha1, const QString& password = {})
{
    auto setting = std::make_shared<OtpSetting>();
    setting->name = name;
    setting->type = type;
    setting->numDigits = digits;
    setting->algorithm = algorithm;
    auto item = std::make_shared<OtpItem>(setting, slot);
    item->password = password;
    return item;
}

std::vector<OtpItemRef> slotItems(int count)
{
    std::vector<OtpItemRef> list;
    for (int slot = 1; slot <= count; ++slot)
        list.push_back(slotItem(slot, QStringLiteral("Slot %1").arg(slot)));
    return list;
}

class OtpList : public KeyScreensTest {
protected:
    OtpListView* list() { return shown<OtpListView>(); }
    OtpItemView* rowOf(int slot)
    {
        for (OtpItemView* row : list()->rows()) {
            if (row->item()->slot == slot)
                return row;
        }
        return nullptr;
    }
    std::vector<int> shownSlots()
    {
        std::vector<int> numbers;
        for (OtpItemView* row : list()->rows())
            numbers.push_back(row->item()->slot);
        return numbers;
    }
    // A click in the row's lower edge, away from its tick box, code, ring and Copy.
    void clickRowBody(OtpItemView* row) { userClick(*row, QPoint(row->width() / 2, row->height() - 4)); }
};

TEST_F(OtpList, HeaderFollowsTheListItsLoadingAndTheLimit)
{
    struct Row {
        int count;
        bool loading;
        const char* countText;
        bool emptyText;
        bool selectAll;
        bool add;
    };
    const Row rows[] = {
        {0, false, "0/20", true, false, true},
        {0, true, "", false, false, true},
        {19, false, "19/20", false, true, true},
        {20, false, "20/20", false, true, false},
    };
    showOtpList({});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        vm->loadingOtpList.set(row.loading);
        vm->setOtpList(slotItems(row.count));
        EXPECT_EQ(list()->countText()->text(), row.countText);
        EXPECT_EQ(list()->emptyText()->isVisible(), row.emptyText);
        EXPECT_EQ(list()->emptyText()->text(), "No OTP record");
        EXPECT_EQ(list()->selectAllBox()->isEnabled(), row.selectAll);
        EXPECT_EQ(list()->addButton()->isEnabled(), row.add);
        EXPECT_FALSE(list()->editButton()->isEnabled());
        EXPECT_FALSE(list()->deleteButton()->isEnabled());
        EXPECT_EQ(list()->rows().size(), static_cast<size_t>(row.count));
    }
}

TEST_F(OtpList, ClicksSelectTickCopyAndClearAsTheyShould)
{
    showOtpList({slotItem(1, "GitHub", OtpType::totp, 6, HashAlgorithm::sha1, "123456"), slotItem(2, "Mail")});
    OtpItemView* first = rowOf(1);
    OtpItemView* second = rowOf(2);

    clickRowBody(first);
    EXPECT_EQ(vm->selectedOtpItem, first->item());
    EXPECT_EQ(vm->otpName.get(), "GitHub");
    EXPECT_TRUE(list()->isSelected(*first));
    EXPECT_TRUE(list()->editButton()->isEnabled());
    EXPECT_FALSE(first->item()->isChecked) << "selecting does not tick";

    clickRowBody(second);
    EXPECT_FALSE(list()->isSelected(*first)) << "one border at a time";
    EXPECT_TRUE(list()->isSelected(*second));

    // The tick box and its label tick without selecting; Delete follows the ticks.
    userClick(*first->tickBox(), QPoint(4, first->tickBox()->height() / 2));
    EXPECT_TRUE(first->item()->isChecked);
    EXPECT_TRUE(list()->deleteButton()->isEnabled());
    userClick(*first->tickBox(), QPoint(first->tickBox()->width() - 4, first->tickBox()->height() / 2));
    EXPECT_FALSE(first->item()->isChecked);
    EXPECT_FALSE(list()->deleteButton()->isEnabled());
    EXPECT_EQ(vm->selectedOtpItem, second->item());

    // Copy copies this row's code without selecting it; an empty code copies the empty text.
    QGuiApplication::clipboard()->setText("something else");
    userClick(*first->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "123456");
    EXPECT_EQ(vm->selectedOtpItem, second->item());
    userClick(*second->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

    // The empty part of the list area clears the selection and the name.
    KeyedRowList* area = list()->listArea();
    userClick(*area, QPoint(area->width() / 2, area->height() - 10));
    EXPECT_EQ(vm->selectedOtpItem, nullptr);
    EXPECT_EQ(vm->otpName.get(), "");
    EXPECT_FALSE(list()->isSelected(*second));
    EXPECT_FALSE(list()->editButton()->isEnabled());
}

TEST_F(OtpList, SelectAllAndTheTicksKeepEachOtherInStep)
{
    showOtpList(slotItems(3));
    userClick(*list()->selectAllBox());
    for (OtpItemView* row : list()->rows())
        EXPECT_TRUE(row->tickBox()->isChecked());
    userClick(*rowOf(2)->tickBox());
    EXPECT_FALSE(vm->selectAllOtpItems());
    EXPECT_FALSE(list()->selectAllBox()->isChecked());
    EXPECT_TRUE(rowOf(1)->tickBox()->isChecked());
    EXPECT_TRUE(rowOf(3)->tickBox()->isChecked());
    userClick(*rowOf(2)->tickBox());
    EXPECT_TRUE(vm->selectAllOtpItems());
    EXPECT_TRUE(list()->selectAllBox()->isChecked());
}

TEST_F(OtpList, RowShowsItsSettingsAndTheCountdown)
{
    showOtpList({slotItem(1, "Bank", OtpType::totp, 8, HashAlgorithm::sha256, "87654321"),
        slotItem(2, "VPN", OtpType::hotp, 10, HashAlgorithm::sha512)});
    EXPECT_EQ(rowOf(1)->settingLines(), (QStringList{"Mode: TOTP", "Digits: 8", "Algorithm: SHA-256"}));
    EXPECT_EQ(rowOf(2)->settingLines(), (QStringList{"Mode: HOTP", "Digits: 10", "Algorithm: SHA-512"}));
    EXPECT_EQ(rowOf(1)->display()->numDigits(), 8);
    EXPECT_EQ(rowOf(1)->display()->shownCharacters().join(QString()), "87654321");
    EXPECT_EQ(rowOf(1)->tickBox()->text(), "Bank");

    {
        const ScopedAnimations jumps(false); // the ring's end state at once
        struct Row {
            uint64_t counter;
            int percent;
            bool blinking;
        };
        for (const Row& row :
            {Row{0, 0, false}, Row{30, 100, false}, Row{15, 50, false}, Row{5, 16, true}, Row{1, 3, true}}) {
            vm->setOtpCounter(row.counter);
            EXPECT_EQ(OtpItemView::ringProgress(row.counter), row.percent);
            for (OtpItemView* shownRow : list()->rows()) {
                EXPECT_NEAR(shownRow->ring()->drawnFraction(), row.percent / 100.0, 1e-9) << row.counter;
                EXPECT_EQ(shownRow->display()->isBlinking(), row.blinking) << row.counter;
            }
        }
    }

    // A language change relabels the three setting labels only.
    vm->currentLocale.set(QLocale(QLocale::Japanese));
    EXPECT_EQ(rowOf(1)->settingLines(),
        (QStringList{QString::fromUtf8("\xE3\x83\xA2\xE3\x83\xBC\xE3\x83\x89: TOTP"),
            QString::fromUtf8("\xE6\xA1\x81\xE6\x95\xB0: 8"),
            QString::fromUtf8("\xE3\x82\xA2\xE3\x83\xAB\xE3\x82\xB4\xE3\x83\xAA\xE3\x82\xBA\xE3\x83\xA0: SHA-256")}));
    EXPECT_EQ(rowOf(1)->tickBox()->text(), "Bank");
}

// Rows are the items themselves: a removal keeps the other rows (their widgets, ticks, the
// selection and the scroll position), and the ten-a-second counter repaints only the code
// boxes and the rings.
TEST_F(OtpList, RowsStayThemselvesAndTheCounterRepaintsOnlyCodesAndRings)
{
    showOtpList(slotItems(8));
    vm->setOtpCounter(20);
    userClick(*rowOf(3)->tickBox());
    clickRowBody(rowOf(4));
    // The view starts at the third row.
    KeyedRowList* area = list()->listArea();
    area->setScrollOffset(2 * OtpItemView::kHeight);
    ASSERT_EQ(area->scrollOffset(), 2 * OtpItemView::kHeight);
    std::map<int, OtpItemView*> before;
    for (OtpItemView* row : list()->rows())
        before[row->item()->slot] = row;

    // The deletion removes slots from the last to the first, one write of the list each.
    for (int slot : {5, 2, 1}) {
        std::vector<OtpItemRef> rows = vm->otpList();
        std::erase_if(rows, [slot](const OtpItemRef& item) { return item->slot == slot; });
        vm->setOtpList(std::move(rows));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shownSlots(), (std::vector<int>{3, 4, 6, 7, 8}));
    for (int slot : {3, 4, 6, 7, 8})
        EXPECT_EQ(rowOf(slot), before[slot]) << "slot " << slot << " kept its row";
    EXPECT_TRUE(rowOf(3)->tickBox()->isChecked());
    EXPECT_TRUE(list()->isSelected(*rowOf(4)));
    EXPECT_EQ(area->scrollOffset(), 0) << "the row at the top of the view stays there when rows above it go";
    EXPECT_EQ(shownSlots().front(), 3);

    // A round of codes rewrites the list: the same rows take the new codes.
    vm->otpList()[0]->password = QStringLiteral("111111");
    vm->setOtpList(vm->otpList());
    EXPECT_EQ(rowOf(3), before[3]);
    EXPECT_EQ(rowOf(3)->display()->shownCharacters().join(QString()), "111111");

    // Ten counter writes a second: what repaints lies inside the code boxes and the rings. The
    // rings jump (animated, they repaint the same place more often), and each paint waiting is
    // done before the next step.
    const auto paintWaiting = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    const ScopedAnimations jumps(false);
    paintWaiting();
    QRegion allowed;
    for (OtpItemView* row : list()->rows()) {
        for (QWidget* part : {static_cast<QWidget*>(row->display()), static_cast<QWidget*>(row->ring())})
            allowed += QRect(part->mapTo(window.get(), QPoint(0, 0)), part->size());
    }
    struct PaintSpy : QObject {
        QWidget* top = nullptr;
        QRegion painted;
        int paints = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                auto* widget = static_cast<QWidget*>(watched);
                const QRegion region = static_cast<QPaintEvent*>(event)->region();
                painted += region.translated(widget->mapTo(top, QPoint(0, 0)));
                ++paints;
            }
            return false;
        }
    } spy;
    spy.top = window.get();
    for (QWidget* widget : list()->findChildren<QWidget*>())
        widget->installEventFilter(&spy);
    list()->installEventFilter(&spy);
    for (uint64_t counter : {19, 19, 19, 18, 18, 17}) {
        vm->setOtpCounter(counter);
        paintWaiting();
    }
    EXPECT_GT(spy.paints, 0);
    EXPECT_TRUE((spy.painted - allowed).isEmpty())
        << "painted outside the codes and rings: " << (spy.painted - allowed).boundingRect().width() << "x"
        << (spy.painted - allowed).boundingRect().height();
}

} // namespace
