/*
 * Checks that KeyedRowList matches rows to keys, reusing widgets, holding the view still, routing
 * clicks and repainting no more than needed. The fixture keeps a visible list with rows of 50 px;
 * its show() passes a new set of keys to reconcile and counts the rows the factory makes, while
 * row() and keyAt() find rows by key or by position. Because show() also processes events, a test
 * can read positions right after it. The last test stands apart and checks the geometry of
 * ListPage.
 */
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ListPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Counts its paints.
class PaintCounter : public QWidget {
public:
    int paints = 0;
    QString value;
    // Setting an equal value returns before update(), so it adds nothing to paints. The repaint
    // test relies on this to tell changes from mere calls.
    void setValue(const QString& v)
    {
        if (v == value)
            return;
        value = v;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// A row with a tick, a text and a part that changes on a timer.
class Row : public QWidget {
public:
    // The parts are created without a parent; adding them to the layout makes the row their owner,
    // so they are deleted with it.
    explicit Row(const QString& key)
        : tick(new CheckBox)
        , title(new QLabel(key))
        , still(new PaintCounter)
        , live(new PaintCounter)
    {
        auto* layout = new QHBoxLayout(this);
        layout->addWidget(tick);
        layout->addWidget(title, 1);
        still->setFixedSize(20, 20);
        live->setFixedSize(20, 20);
        layout->addWidget(still);
        layout->addWidget(live);
    }
    CheckBox* tick;
    QLabel* title;
    PaintCounter* still;
    PaintCounter* live;
};

// Both ends are included: keys(2, 4) gives k2, k3, k4. If from is greater than to, the list is
// empty.
QStringList keys(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list << QStringLiteral("k%1").arg(i);
    return list;
}

class KeyedRowListTest : public ::testing::Test {
protected:
    KeyedRowListTest()
    {
        list.resize(300, 175); // three and a half rows of 50
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    void show(const QStringList& shown)
    {
        // The factory is meant to run only for keys that have no row yet, which makes the counter
        // a measure of reuse: a row that is kept leaves it alone.
        list.reconcile(shown, [this](const QString& key) {
            ++made;
            return new Row(key);
        });
        QCoreApplication::processEvents();
    }
    Row* row(const QString& key) { return list.rowAs<Row>(key); }
    // The key of the row at a point of the list area, as a click there would find it.
    QString keyAt(int y)
    {
        // childAt returns the innermost widget, often the label or the tick and not the row, so
        // each row is also tested as an ancestor of the hit. Where no row lies at that height, the
        // key returned is empty.
        QWidget* hit = list.scrollArea()->viewport()->childAt(100, y);
        for (const QString& key : list.keys()) {
            if (row(key) && (hit == row(key) || row(key)->isAncestorOf(hit)))
                return key;
        }
        return {};
    }

    KeyedRowList list{50};
    int made = 0;
};

TEST_F(KeyedRowListTest, RowsKeepTheirWidgetsAndTicksWhileOthersComeAndGo)
{
    show(keys(1, 5));
    EXPECT_EQ(made, 5);
    Row* second = row("k2");
    Row* fourth = row("k4");
    QTest::mouseClick(second->tick, Qt::LeftButton);
    ASSERT_TRUE(second->tick->isChecked());

    // Removals one by one, as a deletion takes rows away from the end, then a new row, then a
    // new order; a key listed twice counts once.
    show({"k1", "k2", "k3", "k4"});
    show({"k1", "k2", "k4"});
    // k6 is the only key without a row, so made goes from 5 to 6. The second k2 neither makes a
    // row nor takes a place.
    show({"k2", "k4", "k6", "k2"});
    EXPECT_EQ(made, 6);
    EXPECT_EQ(list.keys(), (QStringList{"k2", "k4", "k6"}));
    EXPECT_EQ(row("k2"), second);
    EXPECT_EQ(row("k4"), fourth);
    EXPECT_TRUE(second->tick->isChecked());
    EXPECT_EQ(row("k1"), nullptr);
    // With rows of 50 px, the heights 10, 60 and 110 fall into the first, second and third row.
    EXPECT_EQ(keyAt(10), "k2");
    EXPECT_EQ(keyAt(60), "k4");
    EXPECT_EQ(keyAt(110), "k6");

    show({"k6", "k4", "k2"});
    EXPECT_EQ(keyAt(10), "k6");
    EXPECT_EQ(keyAt(110), "k2");
    show({});
    EXPECT_TRUE(list.keys().isEmpty());
    // Deletions put off with deleteLater are not carried out by processEvents in show() when no
    // event loop is running, so they are flushed here before looking for leftovers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.scrollArea()->widget()->findChildren<Row*>().isEmpty()) << "removed rows are deleted";
}

TEST_F(KeyedRowListTest, TheViewStaysOnItsRowsWhenRowsAboveOrBelowGo)
{
    show(keys(1, 10));
    list.setScrollOffset(120); // k3 at the top, 20 px scrolled into it
    ASSERT_EQ(list.scrollOffset(), 120);

    show(keys(1, 9)); // below the view
    EXPECT_EQ(list.scrollOffset(), 120);
    QStringList fewer = keys(2, 9); // above the view
    show(fewer);
    // Taking away k1 removes 50 px above the view, so the offset drops from 120 to 70 and k3 stays
    // at the top, still scrolled by 20 px.
    EXPECT_EQ(list.scrollOffset(), 70);
    EXPECT_EQ(keyAt(0), "k3");
    fewer.removeAll("k3"); // the top row itself: the next one takes its place
    show(fewer);
    EXPECT_EQ(keyAt(0), "k4");
    // The keys are now k0, k2, k4 and so on. k4 has moved down by one row, and the offset has to
    // grow with it to keep it on top.
    show(QStringList{"k0"} + fewer); // a row added above
    EXPECT_EQ(keyAt(0), "k4");
    EXPECT_EQ(list.scrollArea()->verticalScrollBar()->singleStep(), 50) << "the wheel moves whole rows";
}

TEST_F(KeyedRowListTest, ClicksSelectionBorderAndEmptyText)
{
    QStringList clicked;
    int emptyClicks = 0;
    list.onRowClicked = [&](const QString& key) { clicked << key; };
    list.onEmptyAreaClicked = [&] { ++emptyClicks; };
    show(keys(1, 2));

    QTest::mouseClick(row("k2")->title, Qt::LeftButton);
    QTest::mouseClick(row("k1")->tick, Qt::LeftButton);
    EXPECT_EQ(clicked, QStringList{"k2"}) << "the tick takes its own click";
    EXPECT_TRUE(row("k1")->tick->isChecked());
    // Two rows end at 100 px and the view is 175 px high, so a click at 150 lands below the rows
    // but still inside the list.
    QTest::mouseClick(list.scrollArea()->widget(), Qt::LeftButton, {}, QPoint(100, 150));
    EXPECT_EQ(emptyClicks, 1);

    list.setSelectedKey(QStringLiteral("k2"));
    EXPECT_TRUE(list.drawsSelection("k2"));
    EXPECT_FALSE(list.drawsSelection("k1"));
    show({"k3", "k2"}); // the selection follows its key, not its place
    EXPECT_TRUE(list.drawsSelection("k2"));
    EXPECT_FALSE(list.drawsSelection("k3"));
    // k2 is the second row and begins at 50, so that pixel lies on the border while the one at 55
    // is inside the row.
    const QImage picture = list.grab().toImage();
    EXPECT_NE(picture.pixelColor(100, 50), picture.pixelColor(100, 55)) << "the border's top line";
    show({"k3"});
    EXPECT_FALSE(list.drawsSelection("k3"));
    show({"k2"});
    EXPECT_TRUE(list.drawsSelection("k2")) << "the selection is the view model's: a row coming back shows it";
    list.setSelectedKey(std::nullopt);
    EXPECT_FALSE(list.drawsSelection("k2"));

    list.setEmptyText(QStringLiteral("Nothing here"));
    show({});
    list.setEmptyTextShown(true);
    EXPECT_TRUE(list.isEmptyTextShown());
    EXPECT_EQ(list.emptyLabel()->font().pixelSize(), 20);
    // Sent to the window and not to a widget, so that Qt itself finds what lies under the point.
    // The point is the middle of the 300 by 175 list, where the text is.
    QTest::mouseClick(list.window()->windowHandle(), Qt::LeftButton, {}, list.mapTo(list.window(), QPoint(150, 87)));
    EXPECT_EQ(emptyClicks, 2) << "a click on the text is a click on the empty area";
}

TEST_F(KeyedRowListTest, APeriodicUpdateRepaintsOnlyThePartsThatChanged)
{
    // Paints what waits to be painted: each change below is drawn before the next.
    const auto paintWaiting = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    show(keys(1, 3));
    paintWaiting();
    // Adds up the paints of one part over all rows; the pointer to member chooses still or live.
    const auto paints = [&](PaintCounter* Row::*part) {
        int total = 0;
        list.forEachRow<Row>([&](Row& row, const QString&) { total += (row.*part)->paints; });
        return total;
    };
    // Rows have already been painted on being shown, so later counts are compared with these
    // starting values and not with zero.
    const int still = paints(&Row::still);
    const int live = paints(&Row::live);
    for (int tick = 0; tick < 5; ++tick) {
        // Whole-number division turns the ticks 0 to 4 into 0, 0, 1, 1, 2. The first "0" differs
        // from the initial empty value, so each row sees three changes in five calls.
        list.forEachRow<Row>([&](Row& row, const QString&) { row.live->setValue(QString::number(tick / 2)); });
        paintWaiting();
    }
    EXPECT_EQ(paints(&Row::still), still);
    EXPECT_EQ(paints(&Row::live), live + 3 * 3) << "three changes of value in each of three rows";
    EXPECT_EQ(made, 3);
}

TEST(ListPageTest, HeaderOverAreaOfAFixedHeight)
{
    ListPage page(QStringLiteral("Select All"), 350, 70);
    page.resize(700, 390);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The page's 390 px are just the 32 px header, the 8 px gap and the 350 px of rows.
    EXPECT_EQ(page.rows()->height(), 350);
    EXPECT_EQ(page.rows()->y(), 32 + 8);
    EXPECT_EQ(page.selectAll()->text(), "Select All");
    EXPECT_EQ(page.selectAll()->mapTo(&page, QPoint()).x(), 1);
}

} // namespace
