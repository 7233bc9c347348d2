#pragma once

// Looking at what a widget drew: its picture at one device pixel per logical pixel, colour
// comparison with a tolerance for antialiasing, and the box around pixels of one colour.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>

// What the widget itself draws, over transparency (no window background behind it).
inline QImage pictureOf(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The darkest pixel's lightness: where text of a colour is drawn, its lightness shows.
inline int darkestLightness(const QImage& image)
{
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200)
                darkest = std::min(darkest, c.lightness());
        }
    }
    return darkest;
}

inline bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline QColor pixelAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// The smallest rectangle holding every pixel that matches.
inline QRect boundsWhere(const QImage& image, const std::function<bool(QColor)>& matches)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (matches(image.pixelColor(x, y)))
                box = box.united(QRect(x, y, 1, 1));
        }
    }
    return box;
}

inline int countWhere(const QImage& image, const std::function<bool(QColor)>& matches)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += matches(image.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
}

// A screen drawn at this many device pixels per logical pixel, or none. The tests that move
// between scales run on the offscreen platform with two screens (two-scales.json).
inline QScreen* screenOfRatio(qreal ratio)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (qFuzzyCompare(screen->devicePixelRatio(), ratio))
            return screen;
    }
    return nullptr;
}
