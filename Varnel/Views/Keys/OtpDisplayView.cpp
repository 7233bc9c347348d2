/*
 * Paints a code into a fixed number of boxes and blinks its characters with a timer of its own.
 * The code is split into characters when it is set, and painting reads them through
 * shownCharacters, which fits them to the boxes. The counter is not drawn: it only decides, in
 * updateBlink, whether the timer runs, and the timer flips the flag that painting checks.
 */
#include "Views/Keys/OtpDisplayView.h"

#include "Views/Controls/ControlStyle.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

constexpr int kCharacterPixelSize = 22;
constexpr double kCornerRadius = 4;

// Splits at grapheme boundaries, so a letter and its combining accent share one box. An empty text
// gives an empty list.
QStringList charactersOf(const QString& text)
{
    QStringList characters;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (graphemes.toNextBoundary() != -1) {
        characters << text.mid(start, graphemes.position() - start);
        start = graphemes.position();
    }
    return characters;
}

} // namespace

OtpDisplayView::OtpDisplayView(
    const QString& password, int numDigits, uint64_t counter, int blinkThreshold, QWidget* parent)
    : QWidget(parent)
    , m_characters(charactersOf(password))
    , m_numDigits(std::max(numDigits, 0))
    , m_counter(counter)
    , m_blinkThreshold(blinkThreshold)
    , m_blinkTimer(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_blinkTimer.setInterval(kBlinkIntervalMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkVisible = !m_blinkVisible;
        update();
    });
    updateBlink();
}

void OtpDisplayView::setPassword(const QString& password)
{
    QStringList characters = charactersOf(password);
    if (characters == m_characters)
        return;
    m_characters = std::move(characters);
    update();
}

void OtpDisplayView::setCounter(uint64_t counter)
{
    if (counter == m_counter)
        return;
    m_counter = counter;
    updateBlink();
}

void OtpDisplayView::updateBlink()
{
    // With a threshold of 5, counters 1 to 5 blink, while 0 and 6 do not. A negative threshold is
    // ruled out before the cast, which would turn it into a huge number and make every non-zero
    // counter blink.
    const bool blink = m_counter != 0 && m_blinkThreshold >= 0 && m_counter <= static_cast<uint64_t>(m_blinkThreshold);
    if (blink) {
        // A running blink goes on in its phase; a new one first hides the characters 0.5 s on.
        if (!m_blinkTimer.isActive())
            m_blinkTimer.start();
        return;
    }
    m_blinkTimer.stop();
    // The timer may have stopped while the characters were hidden; without this they would stay
    // so.
    if (!m_blinkVisible) {
        m_blinkVisible = true;
        update();
    }
}

// Returns exactly m_numDigits entries, so painting can index it freely. Four characters in six
// boxes leave the last two empty, and surplus characters are dropped.
QStringList OtpDisplayView::shownCharacters() const
{
    QStringList shown;
    for (int i = 0; i < m_numDigits; ++i)
        shown << (i < m_characters.size() ? m_characters[i] : QString());
    return shown;
}

QSize OtpDisplayView::sizeHint() const
{
    if (m_numDigits == 0)
        return {0, 0};
    // Six digits need 6 * 30 + 5 * 4 = 200 pixels. Zero digits would give a width of -4, hence the
    // early return.
    return {m_numDigits * kCellWidth + (m_numDigits - 1) * kSpacing, kCellHeight};
}

void OtpDisplayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(ControlStyle::font(kCharacterPixelSize, QFont::DemiBold));
    const QStringList shown = shownCharacters();
    // Centres the boxes when the widget is given more height than it asked for.
    const int top = (height() - kCellHeight) / 2;
    for (int i = 0; i < m_numDigits; ++i) {
        const QRectF cell(i * (kCellWidth + kSpacing), top, kCellWidth, kCellHeight);
        // The 1 px line is centred on the box's edge.
        painter.setPen(QPen(ControlStyle::gray(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
        if (m_blinkVisible && !shown[i].isEmpty()) {
            painter.setPen(ControlStyle::primary());
            painter.drawText(cell, Qt::AlignCenter, shown[i]);
        }
    }
}
