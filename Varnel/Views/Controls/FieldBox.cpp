/*
 * Draws the rounded frame that text fields share and gives them a layout for their content. A
 * subclass reports focus through setFocused(), which sends an AnimatedValue towards 0 or 1;
 * paintEvent() reads its present value and blends the two border colours by it. The border's room,
 * from margin(), enters the layout, the fixed height and boxRect() alike, so the three agree.
 */
#include "Views/Controls/FieldBox.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kFocusFadeMs = 350;

// Blends each channel linearly, alpha included: red from 0.2 to 0.6 at share 0.25 gives 0.3.
QColor mixed(const QColor& from, const QColor& to, double share)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
        static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
        static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share),
        static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * share));
}

// The box and its border; focus runs from 0 (unfocused) to 1 (focused).
void paintBox(QPainter& painter, const QRectF& box, const FieldLook& look, double focus)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(box, ControlStyle::colour(ColourAsset::backgroundColor));
    // The line is centred on the box grown by half its width, so it lies wholly outside.
    const double half = look.borderWidth / 2;
    QPainterPath outline;
    // With a border of 3 and a radius of 15 the path lies 1.5 px out with radius 16.5, so the
    // line's inner edge meets the box with radius 15.
    outline.addRoundedRect(box.adjusted(-half, -half, half, half), look.cornerRadius + half, look.cornerRadius + half);
    QPen pen(mixed(look.borderColor, look.focusedBorderColor, focus), look.borderWidth, Qt::SolidLine, Qt::FlatCap,
        Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

} // namespace

FieldBox::FieldBox(const Look& look, QWidget* parent)
    : QWidget(parent)
    , m_look(look)
    , m_content(new QHBoxLayout)
    , m_focus(new AnimatedValue(
          0.0, kFocusFadeMs, ControlStyle::easeInOut(), [this] { update(); }, this))
{
    // Filled in once here, so painting can rely on both colours being valid.
    if (!m_look.borderColor.isValid())
        m_look.borderColor = ControlStyle::primary();
    if (!m_look.focusedBorderColor.isValid())
        m_look.focusedBorderColor = ControlStyle::accent();
    auto* outer = new QHBoxLayout(this);
    const int room = margin();
    outer->setContentsMargins(room, room, room, room);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    outer->addLayout(m_content);
    // With the default border of 3 this is 30 + 2 * 3 = 36 px.
    setFixedHeight(kBoxHeight + 2 * room);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int FieldBox::margin() const
{
    // Rounded up so that a fractional border is not cut off: 2.5 needs 3 px.
    return static_cast<int>(std::ceil(m_look.borderWidth));
}

QRect FieldBox::boxRect() const
{
    const int room = margin();
    return rect().adjusted(room, room, -room, -room);
}

void FieldBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBox(painter, boxRect(), m_look, m_focus->value());
}

void FieldBox::setFocused(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    m_focus->animateTo(focused ? 1.0 : 0.0);
}
