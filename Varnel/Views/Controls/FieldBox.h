#pragma once

#include <QColor>
#include <QWidget>

class AnimatedValue;
class QHBoxLayout;

// How a field box is drawn; every screen takes the defaults.
struct FieldLook {
    double cornerRadius = 15;
    QColor borderColor; // the primary colour when invalid
    QColor focusedBorderColor; // the accent colour when invalid
    double borderWidth = 3;
};

// The box of the text fields and the rounded combo box: 30 px high and as wide as it is given,
// filled with "backgroundColor", outlined by a rounded border that lies wholly outside the box.
// The widget keeps the border's width of room around the box, so it is that much larger. The
// border takes the focused colour while a field inside has the focus, fading over 0.35 s.
class FieldBox : public QWidget {
public:
    using Look = FieldLook;
    static constexpr int kBoxHeight = 30;

    explicit FieldBox(const Look& look = {}, QWidget* parent = nullptr);

    // The box in widget coordinates.
    QRect boxRect() const;
    // Where the content goes: the box, in a layout without margins.
    QHBoxLayout* contentLayout() const { return m_content; }
    // Whether the border shows the focused colour.
    bool showsFocus() const { return m_focused; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Follows the focus of a child field.
    void setFocused(bool focused);
    int margin() const;

private:
    Look m_look;
    QHBoxLayout* m_content;
    bool m_focused = false;
    AnimatedValue* m_focus;
};
