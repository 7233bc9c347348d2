/*
 * Lays out two words around a sliding switch and keeps its on/off state. The owner class holds the
 * state in m_on; the nested Face paints the track and thumb, takes the clicks and mirrors the
 * state as its checked flag. A click flips m_on, slides the thumb and then emits isOnEdited(),
 * while setOn() goes through the same moveThumb() without animation or signal.
 */
#include "Views/Controls/SelectionSwitch.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"

#include "Core/Localizer.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// The switch's nominal size and the sizes drawn from it.
constexpr double kWidth = 51;
constexpr double kHeight = 25;
constexpr double kPadding = 3;
constexpr double kTrackWidth = 0.8 * kWidth; // 40.8
constexpr double kTrackHeight = 0.6 * kHeight; // 15
constexpr double kThumb = kHeight - 2 * kPadding; // 19
// With this travel the thumb reaches 13 + 9.5 = 22.5 from the centre, 2.1 beyond the track's half
// width of 20.4.
constexpr double kTravel = (kWidth - kHeight) / 2; // 13
constexpr int kSlideMs = 180;
constexpr int kWordPixelSize = 20;
// Room around the face for the thumb's overhang and shadow, which the face's size leaves out.
constexpr int kMargin = 3;

} // namespace

// The switch itself: track and thumb, the whole face clickable.
class SelectionSwitch::Face : public QAbstractButton {
public:
    // Reads the owner's m_on, so that member must be initialised before the face is created; the
    // declaration order in the header ensures it.
    explicit Face(SelectionSwitch* owner)
        : QAbstractButton(owner)
        , m_thumb(new AnimatedValue(
              owner->m_on ? kTravel : -kTravel, kSlideMs, ControlStyle::easeInOut(), [this] { update(); }, this))
    {
        setFocusPolicy(Qt::NoFocus);
        // Must come before setChecked(), which does nothing on a button that is not checkable.
        setCheckable(true);
        setChecked(owner->m_on);
        // Gives 41 + 6 = 47 by 19 + 6 = 25. The shadow reaches 13 + 10.5 = 23.5 from the centre,
        // exactly half of 47, so a smaller margin would clip it.
        setFixedSize(static_cast<int>(std::ceil(kTrackWidth)) + 2 * kMargin, static_cast<int>(kThumb) + 2 * kMargin);
        updateAccessibleName();
    }

    QRectF faceRect() const
    {
        const QPointF centre = QRectF(rect()).center();
        return {centre.x() - kTrackWidth / 2, centre.y() - kThumb / 2, kTrackWidth, kThumb};
    }

    double thumbOffset() const { return m_thumb->value(); }

    // The checked flag is set first because the accessible name is chosen from it. Both change at
    // once, even when the thumb is still sliding.
    void moveThumb(bool on, bool animated)
    {
        setChecked(on);
        updateAccessibleName();
        if (animated)
            m_thumb->animateTo(on ? kTravel : -kTravel);
        else
            m_thumb->jumpTo(on ? kTravel : -kTravel);
    }

protected:
    // Limits clicks to the face, leaving out the margins. The half pixel tests the centre of the
    // pixel clicked instead of its corner.
    bool hitButton(const QPoint& pos) const override { return faceRect().contains(QPointF(pos) + QPointF(0.5, 0.5)); }

    // The owner decides the state; a click only asks for the other one.
    void nextCheckState() override { }

    // The accessible name is looked up for the widget's locale, so it has to be renewed when that
    // changes.
    void changeEvent(QEvent* event) override
    {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::LocaleChange)
            updateAccessibleName();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        const QRectF track(centre.x() - kTrackWidth / 2, centre.y() - kTrackHeight / 2, kTrackWidth, kTrackHeight);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, kHeight / 2, kHeight / 2); // a capsule: the radius is capped at half the height
        painter.fillPath(trackPath, ControlStyle::colour(ColourAsset::selectedBackground));

        const QPointF thumbCentre(centre.x() + thumbOffset(), centre.y());
        painter.setPen(Qt::NoPen);
        // Shadow: black at 15 %, 1 px down, softened by 1 px.
        painter.setBrush(QColor(0, 0, 0, 16));
        painter.drawEllipse(thumbCentre + QPointF(0, 1), kThumb / 2 + 1, kThumb / 2 + 1);
        painter.setBrush(QColor(0, 0, 0, 26));
        painter.drawEllipse(thumbCentre + QPointF(0, 1), kThumb / 2, kThumb / 2);
        painter.setBrush(Qt::white);
        painter.drawEllipse(thumbCentre, kThumb / 2, kThumb / 2);
    }

private:
    void updateAccessibleName()
    {
        setAccessibleName(localizedText(isChecked() ? QStringLiteral("FIDO") : QStringLiteral("PKI"), locale()));
    }

    AnimatedValue* m_thumb;
};

SelectionSwitch::SelectionSwitch(bool isOn, const QString& offText, const QString& onText, QWidget* parent)
    : QWidget(parent)
    , m_on(isOn)
    , m_offLabel(new QLabel(offText, this))
    , m_onLabel(new QLabel(onText, this))
    , m_face(new Face(this))
{
    // Plain text keeps markup characters in the words from being read as rich text.
    for (QLabel* word : {m_offLabel, m_onLabel}) {
        word->setFont(ControlStyle::font(kWordPixelSize));
        word->setTextFormat(Qt::PlainText);
        QPalette palette = word->palette();
        palette.setColor(QPalette::WindowText, ControlStyle::primary());
        word->setPalette(palette);
    }
    m_offLabel->setContentsMargins(3, 3, 3, 3);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(m_offLabel);
    // The face's margins stand in the default gaps on both sides.
    layout->addSpacing(ControlStyle::kDefaultSpacing - kMargin);
    layout->addWidget(m_face);
    layout->addSpacing(ControlStyle::kDefaultSpacing - kMargin);
    layout->addWidget(m_onLabel);

    // The button does not toggle itself, so the state is flipped here. m_on is updated before the
    // signal, so a slot that reads isOn() sees the new value, and one that passes it back to
    // setOn() returns early and leaves the slide running.
    connect(m_face, &QAbstractButton::clicked, this, [this] {
        m_on = !m_on;
        m_face->moveThumb(m_on, true);
        emit isOnEdited(m_on);
    });
}

void SelectionSwitch::setOn(bool on)
{
    // An unchanged value must not reach moveThumb(), whose jump would cut short a slide in
    // progress.
    if (m_on == on)
        return;
    m_on = on;
    m_face->moveThumb(on, false);
}

QRectF SelectionSwitch::faceRect() const
{
    return m_face->faceRect();
}

QAbstractButton* SelectionSwitch::switchButton() const
{
    return m_face;
}

double SelectionSwitch::thumbOffset() const
{
    return m_face->thumbOffset();
}
