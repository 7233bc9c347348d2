#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

// What the plain and the rounded combo box share: the selection state, the list's rows and the
// list's soft shadow.

// The current entry and its position. The position is read once, when the control is first
// shown; afterwards only a chosen entry changes the text, and each change of the text reports
// the first position of the new text (-1 when it is no entry).
class ComboSelection {
public:
    ComboSelection(QStringList items, int selectedIndex);

    const QStringList& items() const { return m_items; }
    const QString& text() const { return m_text; }
    int selectedIndex() const { return m_selectedIndex; }
    // The owner's write: kept as the position, but the shown text follows only before first show.
    void setSelectedIndex(int index) { m_selectedIndex = index; }
    // First shown (later calls do nothing): the text becomes the entry at the position, or
    // empty when it is none.
    void takeTextFromIndexOnce();
    // A row chosen; false when it is already the text (nothing changes then).
    bool choose(const QString& entry);

private:
    QStringList m_items;
    QString m_text;
    int m_selectedIndex;
    bool m_textTaken = false;
};

// The list of entries: one row per entry, the current one tinted darker than a hovered one.
class ComboList : public QWidget {
    Q_OBJECT

public:
    struct Look {
        int textPixelSize;
        int rowVerticalInset;
        int rowHorizontalInset; // outside the tint
        int spacing;
    };

    ComboList(const QStringList& items, const QString& current, const Look& look, QWidget* parent = nullptr);

    // The row widget of an entry (the first one when entries repeat).
    QWidget* rowOf(const QString& entry) const;

signals:
    void chosen(const QString& entry);

private:
    class Row;
    QList<Row*> m_rows;
};

// The lists' shadow: black at 33 %, blurred over radius px around shape.
void paintSoftShadow(QPainter& painter, const QRectF& shape, double cornerRadius, double radius);
