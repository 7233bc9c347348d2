#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>

class AnimatedValue;

// The application's push button: an optional icon and a text on a flat face that turns
// "selectedBackground" with white text under the pointer and shrinks slightly while pressed.
// It may answer Return (Enter) or Esc anywhere in its window while it is enabled and shown.
// clicked() is its action.
class IconButton : public QAbstractButton {
    Q_OBJECT

public:
    // The button's text: a key of the translation table, looked up in the widget's locale (which
    // it takes from its window) and again when that changes, or a text shown as it is.
    struct Title {
        enum class Kind { key, string };
        Kind kind;
        QString text;
        static Title key(const QString& english) { return {Kind::key, english}; }
        static Title string(const QString& text) { return {Kind::string, text}; }
    };
    enum class Shortcut { none, defaultAction, cancelAction };

    IconButton(Title title, Shortcut shortcut = Shortcut::none, const QString& iconKind = {},
        std::optional<int> minWidth = {}, QWidget* parent = nullptr);

    // The text as shown now.
    QString shownText() const;
    bool isHovering() const { return m_hovering; }
    bool isPressed() const { return m_pressed; }
    // The face's scale now: 1 at rest, moving to 0.95 while pressed.
    double faceScale() const;
    // Where the title's text starts, in the button's coordinates (at rest).
    int titleX() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    void setPressed(bool pressed);
    bool hasIcon() const;
    int labelWidth() const;

    Title m_title;
    QString m_iconKind;
    std::optional<int> m_minWidth;
    bool m_hovering = false;
    bool m_pressed = false;
    AnimatedValue* m_scale;
};
