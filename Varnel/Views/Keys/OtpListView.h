#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

#include <vector>

class CheckBox;
class IconButton;
class KeyedRowList;
class ListPage;
class OtpItemView;
class QLabel;

// The OTP slot list: Select All, the slot count, Add, Edit and Delete over the key's slots, one
// row per slot known by the item's identity. The list is reconciled in place when the view
// model's list changes; the countdown reaches only the rows' codes and rings.
class OtpListView : public QWidget {
public:
    static constexpr int kAreaHeight = 352;

    explicit OtpListView(const UiContext& context, QWidget* parent = nullptr);

    // The rows in the order shown.
    std::vector<OtpItemView*> rows() const;
    // Whether the row of this slot item draws the selection border.
    bool isSelected(const OtpItemView& row) const;
    CheckBox* selectAllBox() const;
    QLabel* countText() const { return m_count; }
    QLabel* emptyText() const;
    IconButton* addButton() const { return m_add; }
    IconButton* editButton() const { return m_edit; }
    IconButton* deleteButton() const { return m_delete; }
    KeyedRowList* listArea() const;

private:
    void showList();
    void showHeader();
    void showSelection();

    UiContext m_context;
    ListPage* m_page;
    QLabel* m_count;
    IconButton* m_add;
    IconButton* m_edit;
    IconButton* m_delete;
};
