#include "Views/Controls/RoundedComboBox.h"

#include "Views/Controls/AnimatedValue.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconProvider.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace {

constexpr int kTextPixelSize = 18;
constexpr int kTextInset = 8;
constexpr int kTriangleFrame = 12;
constexpr int kTriangleSize = 8;
constexpr int kTriangleTrailingInset = 4;
constexpr double kSpringResponse = 0.5;
constexpr double kSpringDamping = 1.0;
// The list's place over the control: insets top 8 (and 8 more of its own), leading 12, trailing 3.
constexpr int kListTop = 8 + 8;
constexpr int kListLeading = 12;
constexpr int kListTrailing = 3;
constexpr double kListRadius = 15;
constexpr int kShadow = 6;

const ComboList::Look kListLook{.textPixelSize = ControlStyle::kDefaultPixelSize,
    .rowVerticalInset = 4,
    .rowHorizontalInset = 8,
    .spacing = ControlStyle::kDefaultSpacing};

// The open list's shadow, under the panel; it takes no clicks.
class ListShadow : public QWidget {
public:
    explicit ListShadow(QWidget* window)
        : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintSoftShadow(painter, QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow), kListRadius, kShadow);
    }
};

// The open list over the window: a rounded "backgroundColor" panel holding the rows.
class ListPanel : public QWidget {
public:
    ListPanel(ComboList* list, QWidget* window)
        : QWidget(window)
        , m_shadow(new ListShadow(window))
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(list);
    }
    ~ListPanel() override { delete m_shadow.data(); }

    void place(const QRect& panel)
    {
        m_shadow->setGeometry(panel.adjusted(-kShadow, -kShadow, kShadow, kShadow));
        setGeometry(panel);
        m_shadow->show();
        m_shadow->raise();
        show();
        raise();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kListRadius, kListRadius);
        painter.fillPath(shape, ControlStyle::colour(ColourAsset::backgroundColor));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); } // not through to what lies below

    void hideEvent(QHideEvent*) override
    {
        if (m_shadow)
            m_shadow->hide();
    }

private:
    QPointer<ListShadow> m_shadow;
};

} // namespace

// The trailing triangle: it points down while the list is closed and flips up while it is open.
class RoundedComboBox::Triangle : public QAbstractButton {
public:
    explicit Triangle(QWidget* parent)
        : QAbstractButton(parent)
        , m_flip(new AnimatedValue(
              -1.0, ControlStyle::springDurationMs(kSpringResponse, kSpringDamping),
              ControlStyle::spring(kSpringResponse, kSpringDamping), [this] { update(); }, this))
    {
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(kTriangleFrame, kTriangleFrame);
        setAccessibleName(QStringLiteral("triangle.fill"));
    }

    double flip() const { return m_flip->value(); }
    void pointUp(bool up) { m_flip->animateTo(up ? 1.0 : -1.0); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const double scale = flip();
        QPixmap picture = IconProvider::symbol(QStringLiteral("triangle.fill"), QSize(kTriangleSize, kTriangleSize),
            ControlStyle::primary(), devicePixelRatioF());
        // The raster engine reads outside a picture that a negative scale squeezes to under a
        // pixel's height: the picture itself is mirrored and the scale kept positive.
        if (scale < 0 && !picture.isNull()) {
            QPixmap mirrored = QPixmap::fromImage(picture.toImage().mirrored(false, true));
            mirrored.setDevicePixelRatio(picture.devicePixelRatio());
            picture = mirrored;
        }
        ControlStyle::scaleAboutCentre(painter, rect(), 1.0, std::abs(scale));
        IconProvider::drawCentred(painter, rect(), picture);
    }

private:
    AnimatedValue* m_flip;
};

RoundedComboBox::RoundedComboBox(
    const QStringList& items, const QString& placeholder, int selectedIndex, QWidget* parent)
    : FieldBox({}, parent)
    , m_selection(items, selectedIndex)
    , m_placeholder(placeholder)
    , m_triangle(new Triangle(this))
{
    setFont(ControlStyle::font(kTextPixelSize));
    setAccessibleName(placeholder);
    contentLayout()->addStretch();
    contentLayout()->addWidget(m_triangle, 0, Qt::AlignVCenter);
    contentLayout()->addSpacing(kTriangleTrailingInset);
    connect(m_triangle, &QAbstractButton::clicked, this, [this] { setExpanded(!isExpanded()); });
}

RoundedComboBox::~RoundedComboBox()
{
    delete m_overlay.data(); // a child of the window, not of this
}

QAbstractButton* RoundedComboBox::triangleButton() const
{
    return m_triangle;
}

double RoundedComboBox::triangleFlip() const
{
    return m_triangle->flip();
}

void RoundedComboBox::setExpanded(bool expanded)
{
    if (expanded == isExpanded())
        return;
    m_triangle->pointUp(expanded);
    if (!expanded) {
        // Later: the click on a row that closes the list is still being handled inside it.
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
        return;
    }
    QWidget* top = window();
    m_list = new ComboList(m_selection.items(), m_selection.text(), kListLook);
    connect(m_list, &ComboList::chosen, this, &RoundedComboBox::choose);
    auto* panel = new ListPanel(m_list, top);
    m_overlay = panel;

    // Centred on the control with the insets around it, so a long list reaches above and below.
    const QRect control(mapTo(top, QPoint(0, 0)), size());
    const int listWidth = std::max(control.width() - kListLeading - kListTrailing, 0);
    const int listHeight = m_list->sizeHint().height();
    const int panelTop = control.top() + (control.height() - (listHeight + kListTop)) / 2 + kListTop;
    panel->place(QRect(control.left() + kListLeading, panelTop, listWidth, listHeight));
}

void RoundedComboBox::choose(const QString& entry)
{
    if (!m_selection.choose(entry))
        return; // the current entry: nothing changes and the list stays open
    setExpanded(m_selection.text().isEmpty());
    update();
    emit selectedIndexChanged(m_selection.selectedIndex());
}

void RoundedComboBox::paintEvent(QPaintEvent* event)
{
    FieldBox::paintEvent(event);
    QPainter painter(this);
    painter.setPen(m_selection.text().isEmpty() ? ControlStyle::secondary() : ControlStyle::primary());
    painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QRect RoundedComboBox::textArea() const
{
    const QRect box = boxRect();
    return {
        box.left() + kTextInset, box.top(), std::max(m_triangle->x() - box.left() - 2 * kTextInset, 0), box.height()};
}

QString RoundedComboBox::shownText() const
{
    const QString& text = m_selection.text().isEmpty() ? m_placeholder : m_selection.text();
    // Measured as sizeHint() measures: a text given the room it asked for is shown whole.
    if (fontMetrics().horizontalAdvance(text) <= textArea().width())
        return text;
    return fontMetrics().elidedText(text, Qt::ElideRight, textArea().width());
}

QSize RoundedComboBox::sizeHint() const
{
    int widest = fontMetrics().horizontalAdvance(m_placeholder);
    for (const QString& entry : m_selection.items())
        widest = std::max(widest, fontMetrics().horizontalAdvance(entry));
    // The text's insets on both sides, then the triangle and its inset, all inside the border.
    const int box = kTextInset + widest + kTextInset + kTriangleFrame + kTriangleTrailingInset;
    return {box + 2 * margin(), kBoxHeight + 2 * margin()};
}

void RoundedComboBox::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        setExpanded(false); // a click on the control outside the triangle
}

void RoundedComboBox::showEvent(QShowEvent* event)
{
    FieldBox::showEvent(event);
    m_selection.takeTextFromIndexOnce();
}

void RoundedComboBox::hideEvent(QHideEvent* event)
{
    FieldBox::hideEvent(event);
    setExpanded(false);
}
