#pragma once

#include <QWidget>

class CheckBox;
class KeyedRowList;
class QHBoxLayout;

// The arrangement of the list pages: a header row 32 px high that starts with a "Select All"
// check box (1 px from the leading edge, 16 px before what follows), then the page's own texts
// and buttons; under it, with the default spacing, the list area of a fixed height with its
// keyed rows and empty-list text.
class ListPage : public QWidget {
public:
    static constexpr int kHeaderHeight = 32;

    ListPage(const QString& selectAllLabel, int areaHeight, int rowHeight, QWidget* parent = nullptr);

    CheckBox* selectAll() const { return m_selectAll; }
    // Where the page adds its header texts, a stretch and its buttons, after Select All.
    QHBoxLayout* header() const { return m_header; }
    KeyedRowList* rows() const { return m_rows; }

private:
    CheckBox* m_selectAll;
    QHBoxLayout* m_header;
    KeyedRowList* m_rows;
};
