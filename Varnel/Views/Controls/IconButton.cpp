/*
 * Implements a push button that paints itself and leaves click handling to QAbstractButton. Mouse
 * and state events go through setHovering() and setPressed(), which act only on a real change:
 * hovering repaints at once, while pressing animates the scale that paintEvent() reads. The size
 * hint, the title position and the painting all build on labelWidth(), so a change to the insets
 * or the icon spacing must keep them in step.
 */
#include "Views/Controls/IconButton.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include "Core/Localizer.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

namespace {

constexpr int kIconSize = 24;
constexpr int kTitlePixelSize = 20;
constexpr int kInsetX = 8;
constexpr int kInsetY = 4;
constexpr double kRadius = 15;
constexpr double kPressedScale = 0.95;
constexpr int kPressMs = 200;

void addShortcut(IconButton* button, const QKeySequence& keys)
{
    auto* shortcut = new QShortcut(keys, button);
    // The keys work wherever the focus is in the window, which matters because the button itself
    // never takes it.
    shortcut->setContext(Qt::WindowShortcut);
    // A shortcut runs the action without the pressed look; a hidden or disabled button's
    // shortcut is not active.
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible())
            button->click();
    });
}

} // namespace

IconButton::IconButton(
    Title title, Shortcut shortcut, const QString& iconKind, std::optional<int> minWidth, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(std::move(title))
    , m_iconKind(iconKind)
    , m_minWidth(minWidth)
    , m_scale(new AnimatedValue(
          1.0, kPressMs, ControlStyle::easeInOut(), [this] { update(); }, this))
{
    setAttribute(Qt::WA_Hover);
    // A click leaves the focus where it was, for example in a text field.
    setFocusPolicy(Qt::NoFocus);
    setFont(ControlStyle::font(kTitlePixelSize));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (shortcut == Shortcut::defaultAction) {
        // Return and the keypad's Enter are different keys in Qt, so each needs its own shortcut.
        addShortcut(this, QKeySequence(Qt::Key_Return));
        addShortcut(this, QKeySequence(Qt::Key_Enter));
    } else if (shortcut == Shortcut::cancelAction) {
        addShortcut(this, QKeySequence(Qt::Key_Escape));
    }
    setAccessibleName(shownText());
}

QString IconButton::shownText() const
{
    // A key is translated on every call, so the result follows the widget's present locale.
    return m_title.kind == Title::Kind::key ? localizedText(m_title.text, locale()) : m_title.text;
}

double IconButton::faceScale() const
{
    return m_scale->value();
}

bool IconButton::hasIcon() const
{
    return IconProvider::hasIcon(m_iconKind);
}

// The width of insets, icon and title together. Without an icon, a 60 px title gives 8 + 60 + 8 =
// 76; an icon adds 24 and the default spacing.
int IconButton::labelWidth() const
{
    const int icon = hasIcon() ? kIconSize + ControlStyle::kDefaultSpacing : 0;
    return kInsetX + icon + fontMetrics().horizontalAdvance(shownText()) + kInsetX;
}

int IconButton::titleX() const
{
    const int icon = hasIcon() ? kIconSize + ControlStyle::kDefaultSpacing : 0;
    // The label is centred in the real width. For that 76 px label in a 120 px button the title
    // starts at (120 - 76) / 2 + 8 = 30.
    return (width() - labelWidth()) / 2 + kInsetX + icon;
}

QSize IconButton::sizeHint() const
{
    const int contentHeight = std::max(hasIcon() ? kIconSize : 0, fontMetrics().height());
    // The minimum width is only a floor; a longer label still widens the button. With an icon and
    // a 20 px high font the height is 4 + 24 + 4 = 32.
    return {std::max(labelWidth(), m_minWidth.value_or(0)), kInsetY + contentHeight + kInsetY};
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scale comes before the clip and all drawing, so face, icon and title shrink together
    // about the centre.
    ControlStyle::scaleAboutCentre(painter, rect(), faceScale(), faceScale());
    if (!isEnabled())
        painter.setOpacity(ControlStyle::kDisabledOpacity);

    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // Keeps the icon and a title too long for the button inside the rounded face.
    painter.setClipPath(face);
    const bool hovering = m_hovering && isEnabled();
    if (hovering)
        painter.fillPath(face, ControlStyle::colour(ColourAsset::selectedBackground));

    // The same start as in titleX(), before the icon is added.
    int x = (width() - labelWidth()) / 2 + kInsetX;
    if (hasIcon()) {
        const QRectF iconFrame(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
        IconProvider::drawCentred(painter, iconFrame,
            IconProvider::icon(m_iconKind, QSize(kIconSize, kIconSize), ControlStyle::primary(), devicePixelRatioF()));
        x += kIconSize + ControlStyle::kDefaultSpacing;
    }
    painter.setPen(hovering ? QColor(Qt::white) : ControlStyle::primary());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void IconButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void IconButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void IconButton::mousePressEvent(QMouseEvent* event)
{
    setPressed(true);
    QAbstractButton::mousePressEvent(event);
}

void IconButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The press ends wherever the pointer is released; the click runs only inside.
    setPressed(false);
    // The base class emits clicked() from here, and a slot may delete the button, so the pressed
    // state is cleared before and nothing follows.
    QAbstractButton::mouseReleaseEvent(event);
}

void IconButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A plain string does not depend on the locale; a translated one may have another width, hence
    // the new geometry.
    if (event->type() == QEvent::LocaleChange && m_title.kind == Title::Kind::key) {
        setAccessibleName(shownText());
        updateGeometry();
        update();
    } else if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // A disabled widget gets no mouse release, so the press has to be ended here.
        setPressed(false);
    }
}

void IconButton::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    update(); // at once: only the press is animated
}

void IconButton::setPressed(bool pressed)
{
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    m_scale->animateTo(pressed ? kPressedScale : 1.0);
}
