#pragma once

#include "Views/Controls/BorderedContainer.h"
#include "Views/ScreenKit/UiContext.h"

#include "Core/FpItem.h"

#include <QWidget>

#include <functional>

class CheckBox;
class IconButton;
class ListPage;
class QLabel;

// One fingerprint row: a tick without a label, the fingerprint symbol and the name as the key
// reports it.
class FpItemView : public BorderedContainer {
public:
    static constexpr int kHeight = 50;

    explicit FpItemView(std::function<void(bool)> onTicked, QWidget* parent = nullptr);

    // Shows the item now; only what differs changes.
    void show(const FpItem& item);
    CheckBox* tick() const { return m_tick; }
    QLabel* name() const { return m_name; }

private:
    CheckBox* m_tick;
    QLabel* m_name;
};

// The fingerprint list: Select All, the count, Add, Edit and Delete over the rows, keyed by
// template id. A click on a row selects it (gray border, Edit enabled), a click on the empty
// area clears the selection; ticks are apart from the selection.
class FpListView : public QWidget {
public:
    static constexpr int kAreaHeight = 350;

    explicit FpListView(const UiContext& context, QWidget* parent = nullptr);

    ListPage* page() const { return m_page; }
    CheckBox* selectAll() const;
    QLabel* countText() const { return m_count; }
    IconButton* addButton() const { return m_add; }
    IconButton* editButton() const { return m_edit; }
    IconButton* deleteButton() const { return m_delete; }
    FpItemView* row(const FpItem& item) const;
    // The row key of an item: its template id in hexadecimal.
    static QString keyOf(const FpItem& item);

private:
    void showRows();
    void updateHeader();
    void showSelection();
    void select(const FpItemRef& item);
    FpItemRef itemOf(const QString& key) const;

    UiContext m_context;
    ListPage* m_page;
    QLabel* m_count;
    IconButton* m_add;
    IconButton* m_edit;
    IconButton* m_delete;
};
