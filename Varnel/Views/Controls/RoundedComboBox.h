#pragma once

#include "Views/Controls/ComboParts.h"
#include "Views/Controls/FieldBox.h"

#include <QPointer>

class AnimatedValue;
class QAbstractButton;

// A drop-down with a framed look: a FieldBox showing the current entry (or the placeholder,
// verbatim, in the secondary colour) with a small triangle at its trailing edge. Only the
// triangle opens the list, which is drawn over the control inside the window and may reach
// above and below it; a click on an entry makes it current, closes the list and reports its
// position through selectedIndexChanged(). The triangle or a click elsewhere on the control
// closes the list; a click anywhere else in the window leaves it open. The position is read
// once, when the control is first shown. The control is 36 px high: the 30 px box and its border;
// narrower than its size hint, an entry ends in an ellipsis.
class RoundedComboBox : public FieldBox {
    Q_OBJECT

public:
    RoundedComboBox(const QStringList& items, const QString& placeholder, int selectedIndex, QWidget* parent = nullptr);
    ~RoundedComboBox() override;

    const QStringList& items() const { return m_selection.items(); }
    int selectedIndex() const { return m_selection.selectedIndex(); }
    void setSelectedIndex(int index) { m_selection.setSelectedIndex(index); }
    const QString& text() const { return m_selection.text(); }
    // Where the chosen entry (or the placeholder) is drawn, and the text as drawn there: with an
    // ellipsis when it is wider than that.
    QRect textArea() const;
    QString shownText() const;
    // As wide as the widest entry, and the placeholder, need to be shown whole.
    QSize sizeHint() const override;
    bool isExpanded() const { return m_overlay != nullptr; }
    void setExpanded(bool expanded);

    QAbstractButton* triangleButton() const;
    // The triangle's vertical scale now: -1 points it down (closed), 1 up (open).
    double triangleFlip() const;
    // The open list (a child of the window) and its rows; none while closed.
    QWidget* overlay() const { return m_overlay; }
    ComboList* list() const { return m_list; }

signals:
    void selectedIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Triangle;
    void choose(const QString& entry);

    ComboSelection m_selection;
    QString m_placeholder;
    Triangle* m_triangle;
    QPointer<QWidget> m_overlay;
    QPointer<ComboList> m_list;
};
