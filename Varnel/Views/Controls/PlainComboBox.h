#pragma once

#include "Views/Controls/ComboParts.h"

#include <QPointer>
#include <QWidget>

// A compact drop-down: a 30 px field shows the current entry, or the placeholder (verbatim, in
// the secondary colour) while there is none. A click on the field opens a pop-up list under it;
// a click on an entry makes it current, closes the list and reports its position through
// selectedIndexChanged(). A click outside the list or Esc closes the list; so does a click on the
// control outside its field. The position is read once, when the control is first shown.
class PlainComboBox : public QWidget {
    Q_OBJECT

public:
    PlainComboBox(const QStringList& items, const QString& placeholder, int selectedIndex, QWidget* parent = nullptr);

    int selectedIndex() const { return m_selection.selectedIndex(); }
    void setSelectedIndex(int index) { m_selection.setSelectedIndex(index); }
    const QString& text() const { return m_selection.text(); }
    bool isExpanded() const;
    void setExpanded(bool expanded);

    // The field in the control's coordinates, and the open list's window (none while closed).
    QRect fieldRect() const;
    QWidget* popup() const;
    ComboList* list() const;

    QSize sizeHint() const override;

signals:
    void selectedIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Popup;
    void choose(const QString& entry);

    ComboSelection m_selection;
    QString m_placeholder;
    QPointer<Popup> m_popup;
};
