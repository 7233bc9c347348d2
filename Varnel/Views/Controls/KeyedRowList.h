#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// A scrolling column of list rows, each known by its item's identity (a key) rather than by its
// position. reconcile() brings the column to a new list of keys in place: rows of keys still
// listed stay the very same widgets (so their ticks, hover and focus stay as they are), rows of
// keys that left go, rows of new keys are made, and the rows above the top of the view keep the
// view where it was. Rows are rowHeight high, stacked without spacing; the wheel moves by whole
// rows. Over the area sits an optional empty-list text, and one row may be drawn as selected
// with a 1 px gray border inside it.
class KeyedRowList : public QWidget {
public:
    using Key = QString;

    explicit KeyedRowList(int rowHeight, QWidget* parent = nullptr);

    // Brings the rows to these keys in this order; make builds the row of a key that has none.
    // A key listed twice counts once, at its first place.
    void reconcile(const QStringList& keys, const std::function<QWidget*(const Key&)>& make);
    // The row of a key, or none.
    QWidget* row(const Key& key) const;
    template <class Row> Row* rowAs(const Key& key) const { return dynamic_cast<Row*>(row(key)); }
    // The keys in the order shown.
    const QStringList& keys() const { return m_keys; }
    int rowHeight() const { return m_rowHeight; }

    // Runs fn on every row, in the order shown: the periodic updates that change a part of each row.
    template <class Row> void forEachRow(const std::function<void(Row&, const Key&)>& fn) const
    {
        for (const Key& key : m_keys) {
            if (Row* typed = rowAs<Row>(key))
                fn(*typed, key);
        }
    }

    // The row drawn with the selection border: none, or a key without a row, draws none.
    void setSelectedKey(const std::optional<Key>& key);
    const std::optional<Key>& selectedKey() const { return m_selected; }
    // Whether the row of a key draws the selection border now.
    bool drawsSelection(const Key& key) const;

    // The text over the list area (20 px, centred), shown only while shown is set. It takes no
    // clicks: a click on it is a click on the empty area.
    void setEmptyText(const QString& text);
    void setEmptyTextShown(bool shown);
    QLabel* emptyLabel() const { return m_emptyLabel; }
    bool isEmptyTextShown() const;

    QScrollArea* scrollArea() const { return m_scroll; }
    // The top of the view, in pixels from the first row.
    int scrollOffset() const;
    void setScrollOffset(int offset);

    // A click on a row outside its own controls (buttons, check boxes take theirs).
    std::function<void(const Key&)> onRowClicked;
    // A click on the list area below the last row.
    std::function<void()> onEmptyAreaClicked;

private:
    class Frame;
    class Column;

    Frame* frameOf(const Key& key) const;
    void emitRowClicked(const Key& key);
    void emitEmptyAreaClicked();

    const int m_rowHeight;
    QScrollArea* m_scroll;
    Column* m_column;
    QVBoxLayout* m_rows;
    QWidget* m_emptyOverlay;
    QLabel* m_emptyLabel;
    QStringList m_keys;
    std::vector<Frame*> m_frames; // in the order of m_keys
    std::optional<Key> m_selected;
};

// Brings a KeyedRowList to a list of items: keyOf gives an item's identity, make builds the row
// of a new item, and update runs on every row with its item (new rows included) so that the
// row shows the item now. A row changes only what differs.
template <class Row, class Items, class KeyOf, class Make, class Update>
void reconcileRows(KeyedRowList& list, const Items& items, KeyOf keyOf, Make make, Update update)
{
    QStringList keys;
    for (const auto& item : items)
        keys << keyOf(item);
    list.reconcile(keys, [&](const KeyedRowList::Key& key) -> QWidget* {
        for (const auto& item : items) {
            if (keyOf(item) == key)
                return make(item);
        }
        return nullptr;
    });
    for (const auto& item : items) {
        if (Row* row = list.rowAs<Row>(keyOf(item)))
            update(*row, item);
    }
}
