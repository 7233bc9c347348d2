#pragma once

#include "Views/Window/UiContext.h"

#include "Core/OtpItem.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class BorderedContainer;
class CheckBox;
class CircularProgress;
class IconButton;
class OtpDisplayView;
class QLabel;

// One row of the OTP slot list: a tick box with the slot's name, the slot's mode, digits and
// algorithm, its live code, the countdown ring and Copy. The row stands for one item by identity
// and is updated in place: refresh() for the item's fields, setCounter() for the countdown (only
// the code boxes and the ring repaint), setSelected() for the border.
class OtpItemView : public QWidget {
public:
    static constexpr int kHeight = 88;

    // onTap: a click on the row outside its tick box and Copy.
    OtpItemView(const UiContext& context, OtpItemRef item, std::function<void()> onTap, QWidget* parent = nullptr);

    const OtpItemRef& item() const { return m_item; }
    void refresh();
    void setCounter(uint64_t counter);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The labels of mode, digits and algorithm follow the view model's language.
    void relabel();

    CheckBox* tickBox() const { return m_tick; }
    IconButton* copyButton() const { return m_copy; }
    OtpDisplayView* display() const { return m_display; }
    CircularProgress* ring() const { return m_ring; }
    QStringList settingLines() const;

    // The ring's share for a counter: whole per cent of 30 seconds.
    static int ringProgress(uint64_t counter);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class SelectionBorder;
    void copyCode();

    UiContext m_context;
    OtpItemRef m_item;
    std::function<void()> m_onTap;
    BorderedContainer* m_frame;
    CheckBox* m_tick;
    QLabel* m_lines[3];
    OtpDisplayView* m_display;
    CircularProgress* m_ring;
    IconButton* m_copy;
    SelectionBorder* m_border;
    uint64_t m_counter;
    bool m_selected = false;
    bool m_pressed = false;
};
