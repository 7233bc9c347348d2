#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Core/OtpItem.h"

#include <QWidget>

#include <cstdint>

class CheckBox;
class CircularProgress;
class IconButton;
class OtpDisplayView;
class QLabel;

// One row of the OTP slot list: a tick box with the slot's name, the slot's mode, digits and
// algorithm, its live code, the countdown ring and Copy. The row stands for one item by identity
// and is updated in place: refresh() for the item's fields, setCounter() for the countdown (only
// the code boxes and the ring repaint). Clicks elsewhere on it are the list's.
class OtpItemView : public QWidget {
public:
    static constexpr int kHeight = 88;

    OtpItemView(const UiContext& context, OtpItemRef item, QWidget* parent = nullptr);

    const OtpItemRef& item() const { return m_item; }
    // Shows the item as it is now; only what differs changes.
    void refresh();
    void setCounter(uint64_t counter);
    // The labels of mode, digits and algorithm follow the view model's language.
    void relabel();

    CheckBox* tickBox() const { return m_tick; }
    IconButton* copyButton() const { return m_copy; }
    OtpDisplayView* display() const { return m_display; }
    CircularProgress* ring() const { return m_ring; }
    QStringList settingLines() const;

    // The ring's share for a counter: whole per cent of 30 seconds.
    static int ringProgress(uint64_t counter);

private:
    void copyCode();

    UiContext m_context;
    OtpItemRef m_item;
    CheckBox* m_tick;
    QLabel* m_lines[3];
    OtpDisplayView* m_display;
    CircularProgress* m_ring;
    IconButton* m_copy;
    uint64_t m_counter;
};
