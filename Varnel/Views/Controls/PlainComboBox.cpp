/*
 * Draws a flat field and opens its list in a separate pop-up window below it. An entry picked in
 * the list reaches choose(), which updates the selection, closes the list and then emits the
 * signal. Whether the list is open is not stored but read from the guarded pop-up pointer, which
 * clears itself once the closed window is deleted. The pop-up paints a picture of the window under
 * it, taken just before it is shown.
 */
#include "Views/Controls/PlainComboBox.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFieldHeight = 30;
constexpr int kControlInset = 3;
constexpr int kTextInset = 2;
constexpr int kTextPixelSize = 18;
constexpr int kListGap = 8; // between the field and the list
constexpr int kShadow = 6;

constexpr double kSpringResponse = 0.5;
constexpr double kSpringDamping = 1.0;

const ComboList::Look kListLook{.textPixelSize = 18, .rowVerticalInset = 8, .rowHorizontalInset = 4, .spacing = 0};

} // namespace

// The open list: a pop-up window, so the desktop closes it on a click outside or Esc. It draws
// the window content that lies under it first, so its shadow falls on the real background. The
// list fades in while it moves down from the top edge.
class PlainComboBox::Popup : public QWidget {
public:
    Popup(PlainComboBox* owner, QWidget* anchor)
        : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint)
        , m_panel(new QWidget(this))
        , m_list(new ComboList(owner->m_selection.items(), owner->text(), kListLook, m_panel))
        , m_fade(new QGraphicsOpacityEffect(m_panel))
        , m_entrance(new AnimatedValue(
              0.0, ControlStyle::springDurationMs(kSpringResponse, kSpringDamping),
              ControlStyle::spring(kSpringResponse, kSpringDamping), [this] { placePanel(); }, this))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        // The click that closes the list is not passed on, so a click on the field closes it
        // instead of opening it again.
        setAttribute(Qt::WA_NoMouseReplay);
        m_panel->setAutoFillBackground(true);
        QPalette palette = m_panel->palette();
        palette.setColor(QPalette::Window, ControlStyle::colour(ColourAsset::backgroundColor));
        m_panel->setPalette(palette);
        auto* layout = new QHBoxLayout(m_panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_list);
        m_panel->setGraphicsEffect(m_fade);
        connect(m_list, &ComboList::chosen, owner, &PlainComboBox::choose);
    }

    ComboList* list() const { return m_list; }

    void showUnder(const QRect& fieldOnScreen, QWidget* window)
    {
        // The list is at least as wide as the field, and wider when its entries need it.
        const QSize listSize(std::max(m_list->sizeHint().width(), fieldOnScreen.width()), m_list->sizeHint().height());
        // The frame is the list's place grown by the shadow on each side. For a field from y 100
        // to 129 the list starts at 129 + 1 + 8 = 138 and the frame at 132.
        const QRect frame(fieldOnScreen.left() - kShadow, fieldOnScreen.bottom() + 1 + kListGap - kShadow,
            listSize.width() + 2 * kShadow, listSize.height() + 2 * kShadow);
        // In the window's device pixels, so the backdrop is as sharp as the window at any scale.
        const QPixmap under = window->grab(QRect(window->mapFromGlobal(frame.topLeft()), frame.size()));
        m_backdrop = QPixmap(frame.size() * under.devicePixelRatio());
        m_backdrop.setDevicePixelRatio(under.devicePixelRatio());
        // The fill shows wherever the grabbed picture is transparent.
        m_backdrop.fill(ControlStyle::colour(ColourAsset::backgroundColor));
        {
            QPainter painter(&m_backdrop);
            painter.drawPixmap(0, 0, under);
        }
        setGeometry(frame);
        m_panel->resize(listSize);
        // Placed after the resize, since the offset depends on the panel's height, and before
        // show(), so the first picture has the panel still hidden at progress 0.
        placePanel();
        show();
        m_entrance->animateTo(1.0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_backdrop);
        painter.setOpacity(m_entrance->value());
        paintSoftShadow(painter, QRectF(m_panel->geometry()), 0, kShadow);
    }

private:
    void placePanel()
    {
        // Kept within 0 to 1, so the panel never passes its resting place and the opacity stays in
        // range.
        const double shown = std::clamp(m_entrance->value(), 0.0, 1.0);
        // At rest the panel sits at y 6, inside the shadow's margin. With a height of 200 and
        // progress 0.25 it is 150 px higher, at -144, and the window's top edge cuts off the part
        // above.
        m_panel->move(kShadow, kShadow - static_cast<int>(std::lround((1.0 - shown) * m_panel->height())));
        m_fade->setOpacity(shown);
        update();
    }

    QWidget* m_panel;
    ComboList* m_list;
    QGraphicsOpacityEffect* m_fade;
    AnimatedValue* m_entrance;
    QPixmap m_backdrop;
};

PlainComboBox::PlainComboBox(const QStringList& items, const QString& placeholder, int selectedIndex, QWidget* parent)
    : QWidget(parent)
    , m_selection(items, selectedIndex)
    , m_placeholder(placeholder)
{
    setFont(ControlStyle::font(kTextPixelSize));
    setAccessibleName(placeholder);
}

bool PlainComboBox::isExpanded() const
{
    // A closed pop-up deletes itself only later, so the pointer may still be set while the list is
    // already hidden.
    return m_popup && m_popup->isVisible();
}

QSize PlainComboBox::sizeHint() const
{
    int widest = fontMetrics().horizontalAdvance(m_placeholder);
    for (const QString& item : m_selection.items())
        widest = std::max(widest, fontMetrics().horizontalAdvance(item));
    // Adds the insets that fieldRect() and paintEvent() take off again: a widest text of 80 px
    // asks for 80 + 2 * (2 + 3) = 90.
    return {widest + 2 * (kTextInset + kControlInset), kFieldHeight};
}

QRect PlainComboBox::fieldRect() const
{
    // A control narrower than both insets gets a field of width 0, not a negative one.
    return QRect(kControlInset, 0, std::max(width() - 2 * kControlInset, 0), kFieldHeight);
}

QWidget* PlainComboBox::popup() const
{
    return m_popup;
}

ComboList* PlainComboBox::list() const
{
    return m_popup ? m_popup->list() : nullptr;
}

void PlainComboBox::setExpanded(bool expanded)
{
    // Past this check a request to close means that a visible pop-up exists, so m_popup is not
    // null below.
    if (expanded == isExpanded())
        return;
    if (!expanded) {
        m_popup->close();
        return;
    }
    delete m_popup.data(); // one closed a moment ago and not yet gone
    // The control is the pop-up's parent as well as its owner, so an open list goes when the
    // control is destroyed.
    m_popup = new Popup(this, this);
    m_popup->showUnder(QRect(mapToGlobal(fieldRect().topLeft()), fieldRect().size()), window());
}

void PlainComboBox::choose(const QString& entry)
{
    if (!m_selection.choose(entry))
        return; // the current entry: nothing changes and the list stays open
    // A non-empty text closes the list, before the signal, so receivers find it closed. An empty
    // one asks for the open state, which leaves an open list as it is. Closing only schedules the
    // deletion, so the list is still there while its own signal is being handled.
    setExpanded(m_selection.text().isEmpty());
    update();
    emit selectedIndexChanged(m_selection.selectedIndex());
}

void PlainComboBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect field = fieldRect();
    painter.fillRect(field, ControlStyle::colour(ColourAsset::backgroundColor));
    const bool empty = m_selection.text().isEmpty();
    painter.setPen(empty ? ControlStyle::secondary() : ControlStyle::primary());
    const QRect textArea = field.adjusted(kTextInset, 0, -kTextInset, 0);
    // ElideNone adds no dots: a text too long for the area is cut at its edge.
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
        fontMetrics().elidedText(empty ? m_placeholder : m_selection.text(), Qt::ElideNone, textArea.width()));
}

void PlainComboBox::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (fieldRect().contains(event->position().toPoint()))
        setExpanded(!isExpanded());
    else
        setExpanded(false);
}

void PlainComboBox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_selection.takeTextFromIndexOnce();
}

void PlainComboBox::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The list is a window of its own, which does not hide along with its parent widget.
    setExpanded(false);
}
