/*
 * Holds the parts a combo box is built from: the selection state, the clickable list and a painted
 * shadow. The list gets the current text when it is built and only reports a clicked entry through
 * chosen(); it does not change the selection or its own tints. The owner passes the entry to
 * ComboSelection::choose(), whose result tells whether anything changed.
 */
#include "Views/Controls/ComboParts.h"

#include "Views/Controls/ControlStyle.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

ComboSelection::ComboSelection(QStringList items, int selectedIndex)
    : m_items(std::move(items))
    , m_selectedIndex(selectedIndex)
{
}

void ComboSelection::takeTextFromIndexOnce()
{
    if (m_textTaken)
        return;
    m_textTaken = true;
    // An index outside the list, such as -1, gives an empty text.
    m_text = m_selectedIndex >= 0 && m_selectedIndex < m_items.size() ? m_items[m_selectedIndex] : QString();
}

bool ComboSelection::choose(const QString& entry)
{
    if (entry == m_text)
        return false;
    m_text = entry;
    // Looks the entry up by text, so with entries a, b, a a click on the third row yields index 0.
    m_selectedIndex = static_cast<int>(m_items.indexOf(m_text));
    return true;
}

class ComboList::Row : public QWidget {
public:
    Row(const QString& entry, bool current, const Look& look, ComboList* list)
        : QWidget(list)
        , m_entry(entry)
        , m_current(current)
    {
        setAttribute(Qt::WA_Hover);
        setFont(ControlStyle::font(look.textPixelSize));
        setContentsMargins(0, look.rowVerticalInset, 0, look.rowVerticalInset);
        setAccessibleName(entry);
        // The list is the row's parent and so outlives it, which keeps the captured pointer valid.
        // The entry is captured by value.
        m_onClick = [list, entry] { emit list->chosen(entry); };
    }

    const QString& entry() const { return m_entry; }

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        // The vertical inset is part of the row's height, so the tint covers it: a 17 px font with
        // inset 4 makes a 25 px row.
        return {fontMetrics().horizontalAdvance(m_entry), fontMetrics().height() + margins.top() + margins.bottom()};
    }

protected:
    void enterEvent(QEnterEvent*) override
    {
        m_hovering = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovering = false;
        update();
    }
    // Accepting the press keeps it from the parent and makes this row receive the release, even
    // when the pointer has left it by then.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Dragging off the row before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_current || m_hovering) {
            QColor tint = ControlStyle::blue();
            tint.setAlphaF(m_current ? 0.4 : 0.2); // the current entry stays darker under the pointer
            painter.fillRect(rect(), tint);
        }
        painter.setPen(ControlStyle::primary());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, m_entry);
    }

private:
    QString m_entry;
    bool m_current;
    bool m_hovering = false;
    std::function<void()> m_onClick;
};

ComboList::ComboList(const QStringList& items, const QString& current, const Look& look, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.spacing);
    for (const QString& entry : items) {
        // Entries are compared by text, so repeated entries equal to the current one are all
        // tinted as current.
        auto* row = new Row(entry, entry == current, look, this);
        auto* inset = new QHBoxLayout;
        // This margin belongs to the layout around the row, so neither the tint nor the clicks
        // reach into it.
        inset->setContentsMargins(look.rowHorizontalInset, 0, look.rowHorizontalInset, 0);
        inset->addWidget(row);
        layout->addLayout(inset);
        m_rows << row;
    }
}

QWidget* ComboList::rowOf(const QString& entry) const
{
    for (Row* row : m_rows) {
        if (row->entry() == entry)
            return row;
    }
    return nullptr;
}

void paintSoftShadow(QPainter& painter, const QRectF& shape, double cornerRadius, double radius)
{
    // Rings of falling strength around the shape add up to about a third of black at its edge.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int steps = static_cast<int>(std::ceil(radius));
    // Draws filled shapes from the widest to the narrowest, so the darkness builds up towards the
    // edge. For radius 4 the alphas are 7, 15, 22 and 30 out of 255. The area under the shape is
    // filled as well, so the shape itself has to be painted afterwards. A radius of 0 draws
    // nothing.
    for (int step = steps; step >= 1; --step) {
        const double spread = step;
        const double strength = 0.33 * (1.0 - (step - 0.5) / (radius + 0.5));
        QPainterPath ring;
        ring.addRoundedRect(
            shape.adjusted(-spread, -spread, spread, spread), cornerRadius + spread, cornerRadius + spread);
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(255 * strength / steps * 1.6))));
        painter.drawPath(ring);
    }
    painter.restore();
}
