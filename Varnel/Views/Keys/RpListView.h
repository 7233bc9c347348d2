#pragma once

#include "Views/Controls/BorderedContainer.h"
#include "Views/ScreenKit/DeleteConfirmView.h"
#include "Views/ScreenKit/UiContext.h"

#include "Core/RpItem.h"

#include <QWidget>

#include <functional>

class CheckBox;
class ElidedLabel;
class IconButton;
class ListPage;
class QLabel;

// One credential row: a tick labelled with the relying party's name (and the user name when
// there is one) over three one-line details (rpId, rpIdHash, credentialId) that end in an
// ellipsis when they do not fit.
class RpItemView : public BorderedContainer {
public:
    static constexpr int kHeight = 70;

    // onTicked: the user ticked or unticked the row.
    explicit RpItemView(std::function<void(bool)> onTicked, QWidget* parent = nullptr);

    // Shows the item now, with the detail labels in the locale; only what differs changes.
    void show(const RpItem& item, const QLocale& labelLocale);
    CheckBox* tick() const { return m_tick; }
    ElidedLabel* detail(int line) const { return m_details[line]; }

private:
    CheckBox* m_tick;
    ElidedLabel* m_details[3];
};

// The credential list of the key-slot page: Select All, the count and Delete over the rows,
// which are keyed by credential id and follow the view model's list in place.
class RpListView : public QWidget {
public:
    static constexpr int kAreaHeight = 350;

    explicit RpListView(const UiContext& context, QWidget* parent = nullptr);

    ListPage* page() const { return m_page; }
    CheckBox* selectAll() const;
    QLabel* countText() const { return m_count; }
    IconButton* deleteButton() const { return m_delete; }
    // The row of a credential id, or none.
    RpItemView* row(const QString& credentialId) const;

private:
    void showRows();
    void updateHeader();
    void tick(const QString& credentialId, bool checked);

    UiContext m_context;
    ListPage* m_page;
    QLabel* m_count;
    IconButton* m_delete;
};

// The confirmation of a credential deletion: Save opens the list and then deletes the ticked
// credentials.
class RpDeleteView : public DeleteConfirmView {
public:
    explicit RpDeleteView(const UiContext& context, QWidget* parent = nullptr);
};
