/*
 * Keeps a scrolling column of equally high rows, each known by its key. The owner passes the
 * wanted keys to reconcile(), which reuses the rows that stay, makes the missing ones and holds
 * the view steady. Each row sits in a Frame that draws the selection and detects clicks, while the
 * Column behind detects clicks below the rows; both report through the list's callbacks. Clicking
 * does not select: the owner does that with setSelectedKey(). The frames, the keys and the layout
 * hold the same order after each reconcile().
 */
#include "Views/Controls/KeyedRowList.h"

#include "Views/Controls/CenterView.h"
#include "Views/Controls/ControlStyle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

constexpr int kEmptyTextPixelSize = 20;

// A left press and its release inside the widget: a click.
class ClickTracker {
public:
    void press(const QMouseEvent& event) { m_pressed = event.button() == Qt::LeftButton; }
    bool release(const QMouseEvent& event, const QWidget& widget)
    {
        // The release arrives here even when the pointer has left the widget, since Qt sends it to
        // the widget that got the press, so the position must be checked.
        const bool click = m_pressed && event.button() == Qt::LeftButton && widget.rect().contains(event.position().toPoint());
        m_pressed = false;
        return click;
    }

private:
    bool m_pressed = false;
};

// The 1 px border drawn over a selected row; it takes no clicks.
class SelectionBorder : public QWidget {
public:
    explicit SelectionBorder(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(ControlStyle::gray(), 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1 px line fully on the outermost pixels; on the edge
        // itself half of it would be cut off.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

// One row's place in the column: the row, its height, the selection border over it and its clicks.
class KeyedRowList::Frame : public QWidget {
public:
    Frame(KeyedRowList& list, Key key, QWidget* row)
        : m_list(list)
        , m_key(std::move(key))
        , m_row(row)
        , m_border(new SelectionBorder(this))
    {
        setFixedHeight(list.rowHeight());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The factory may return null; the frame then keeps its height as an empty row.
        if (m_row)
            layout->addWidget(m_row);
        m_border->hide();
    }

    const Key& key() const { return m_key; }
    QWidget* row() const { return m_row; }
    void setSelected(bool selected)
    {
        if (selected == m_border->isVisible())
            return;
        m_border->setVisible(selected);
        if (selected)
            m_border->raise();
    }
    bool isSelected() const { return m_border->isVisible(); }

protected:
    // The border is not in the layout, because it has to cover the row and not sit below it.
    void resizeEvent(QResizeEvent*) override { m_border->setGeometry(rect()); }
    // Handling the event here also keeps it from reaching the column, so a click on a row does not
    // count as one on the empty area.
    void mousePressEvent(QMouseEvent* event) override { m_clicks.press(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_clicks.release(*event, *this))
            m_list.emitRowClicked(m_key);
    }

private:
    KeyedRowList& m_list;
    const Key m_key;
    QWidget* m_row;
    SelectionBorder* m_border;
    ClickTracker m_clicks;
};

// The scrolled content: the rows from the top, then empty room that takes the clicks below them.
class KeyedRowList::Column : public QWidget {
public:
    explicit Column(KeyedRowList& list)
        : m_list(list)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { m_clicks.press(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_clicks.release(*event, *this))
            m_list.emitEmptyAreaClicked();
    }

private:
    KeyedRowList& m_list;
    ClickTracker m_clicks;
};

KeyedRowList::KeyedRowList(int rowHeight, QWidget* parent)
    : QWidget(parent)
    , m_rowHeight(rowHeight)
    , m_scroll(new QScrollArea(this))
    , m_column(new Column(*this))
    , m_rows(new QVBoxLayout(m_column))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The stretch stays last and takes the spare height; reconcile() inserts the rows before it.
    m_rows->addStretch();
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The column grows to fill the view, so that a short list still has room below the rows to
    // click.
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(m_column);
    m_scroll->viewport()->setAutoFillBackground(false);
    // setWidget() turns this on for its widget, so it has to be switched off afterwards.
    m_column->setAutoFillBackground(false);
    m_scroll->verticalScrollBar()->setSingleStep(rowHeight);

    m_emptyLabel = new QLabel;
    m_emptyLabel->setFont(ControlStyle::font(kEmptyTextPixelSize));
    m_emptyOverlay = new CenterView(m_emptyLabel, this);
    // Clicks pass through the text to the column beneath.
    m_emptyOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyOverlay->hide();

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll, 0, 0);
    // The same cell as the scroll area, so the text lies over it.
    layout->addWidget(m_emptyOverlay, 0, 0);
    m_emptyOverlay->raise();
}

KeyedRowList::Frame* KeyedRowList::frameOf(const Key& key) const
{
    const auto found = std::find_if(m_frames.begin(), m_frames.end(), [&](Frame* frame) { return frame->key() == key; });
    return found == m_frames.end() ? nullptr : *found;
}

QWidget* KeyedRowList::row(const Key& key) const
{
    Frame* frame = frameOf(key);
    return frame ? frame->row() : nullptr;
}

// Brings the rows in line with the keys, in their order. A key that stays keeps its widget and so
// its state; make() runs only for keys without a frame. A repeated key counts once, at its first
// place.
void KeyedRowList::reconcile(const QStringList& keys, const std::function<QWidget*(const Key&)>& make)
{
    QStringList wanted;
    std::set<Key> seen;
    for (const Key& key : keys) {
        if (seen.insert(key).second)
            wanted << key;
    }

    // The row at the top of the view and how far the view has scrolled into it; when that row
    // goes, the next one that stays takes its place.
    const int offset = scrollOffset();
    // With rows of 40 px and an offset of 100, the top row is index 2, scrolled 20 px into. If one
    // row above it goes, the view ends at 1 * 40 + 20 = 60, with the same row at the top.
    const int topIndex = m_rowHeight > 0 ? offset / m_rowHeight : 0;
    std::optional<Key> anchor;
    int anchorDelta = 0;
    for (int i = topIndex; i < m_keys.size(); ++i) {
        if (wanted.contains(m_keys[i])) {
            anchor = m_keys[i];
            // A substitute row starts flush with the top, because the offset belonged to the row
            // that is gone.
            anchorDelta = i == topIndex ? offset - i * m_rowHeight : 0;
            break;
        }
    }

    std::vector<Frame*> frames;
    frames.reserve(static_cast<size_t>(wanted.size()));
    for (const Key& key : wanted) {
        // m_frames still holds the old rows during this loop, and the wanted keys are unique, so
        // no frame is taken twice.
        Frame* frame = frameOf(key);
        if (!frame) {
            frame = new Frame(*this, key, make(key));
            frame->setParent(m_column);
        }
        frames.push_back(frame);
    }
    for (Frame* frame : m_frames) {
        if (std::find(frames.begin(), frames.end(), frame) == frames.end()) {
            // Gone at once from the column; deleted once the event that led here has been handled.
            m_rows->removeWidget(frame);
            frame->hide();
            frame->deleteLater();
        }
    }
    for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
        Frame* frame = frames[static_cast<size_t>(i)];
        // The places before i are already final, so a move disturbs none of them. Going from A B C
        // to C A B moves only C. A new frame has index -1 and is always inserted.
        if (m_rows->indexOf(frame) != i) {
            m_rows->removeWidget(frame);
            m_rows->insertWidget(i, frame);
        }
        frame->show();
    }
    m_frames = std::move(frames);
    m_keys = wanted;
    // New frames start without a border. The selected key is kept even when its row is gone, so
    // the row is marked again if it returns.
    setSelectedKey(m_selected);

    // The column and the scroll bar take the new height now, so the view can be placed.
    QEvent request(QEvent::LayoutRequest);
    // Without this the scroll bar would still have its old range and could cut the restored offset
    // short.
    QCoreApplication::sendEvent(m_column, &request);
    if (anchor)
        setScrollOffset(static_cast<int>(m_keys.indexOf(*anchor)) * m_rowHeight + anchorDelta);
}

void KeyedRowList::setSelectedKey(const std::optional<Key>& key)
{
    m_selected = key;
    for (Frame* frame : m_frames)
        frame->setSelected(m_selected && frame->key() == *m_selected);
}

bool KeyedRowList::drawsSelection(const Key& key) const
{
    Frame* frame = frameOf(key);
    return frame && frame->isSelected();
}

void KeyedRowList::setEmptyText(const QString& text)
{
    m_emptyLabel->setText(text);
}

void KeyedRowList::setEmptyTextShown(bool shown)
{
    m_emptyOverlay->setVisible(shown);
}

bool KeyedRowList::isEmptyTextShown() const
{
    // isHidden() tells what was asked for, even while the list itself is not on screen.
    return !m_emptyOverlay->isHidden();
}

int KeyedRowList::scrollOffset() const
{
    return m_scroll->verticalScrollBar()->value();
}

void KeyedRowList::setScrollOffset(int offset)
{
    // The scroll bar limits the value to its range.
    m_scroll->verticalScrollBar()->setValue(offset);
}

void KeyedRowList::emitRowClicked(const Key& key)
{
    // The callbacks are optional; an empty std::function would throw when called.
    if (onRowClicked)
        onRowClicked(key);
}

void KeyedRowList::emitEmptyAreaClicked()
{
    if (onEmptyAreaClicked)
        onEmptyAreaClicked();
}
