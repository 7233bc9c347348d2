#pragma once

#include "Core/Assets.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QLocale>

class QPainter;
class QRectF;

// The colours, fonts and motion the controls and screens share. Sizes are logical pixels; fonts
// take pixel sizes, and the screen's device-pixel ratio does the rest.
namespace ControlStyle {

// A named colour of the application.
QColor colour(ColourAsset asset);

// The stand-ins for the desktop's named colours, fixed so that every screen looks the same on
// every desktop theme.
QColor primary(); // text and icons
QColor secondary(); // placeholders and the eye of a password field
QColor accent(); // links and the focused field border
QColor green();
QColor red();
QColor gray();
QColor blue(); // the tint of combo-box rows

// The regular font at a pixel size; the platform's default text is 13 px.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
constexpr int kDefaultPixelSize = 13;
// Makes the regular font the desktop's one where it has the language's letters, else the
// system's family for the language (Japanese and Chinese each in a family of their own that
// also has Latin letters, so a page is drawn in one family and one line height).
void useFontFor(const QLocale& locale);

// A monospaced font at a pixel size, for digests, keys and identifiers: the desktop's fixed-width
// face when it draws every character with one advance, otherwise the first installed face that does.
QFont monospacedFont(int pixelSize);
// True when the font draws each character of text with the same advance.
bool drawsMonospaced(const QFont& font, const QString& text);
// The gap between the children of a row or column when no other is given.
constexpr int kDefaultSpacing = 8;
// How opaque a disabled control is drawn.
constexpr double kDisabledOpacity = 0.4;

// The ease-in-out timing curve (cubic Bézier 0.42, 0, 0.58, 1).
QEasingCurve easeInOut();
// A spring's motion over the duration springDurationMs() gives it; damping below 1 overshoots.
QEasingCurve spring(double response, double dampingFraction);
int springDurationMs(double response, double dampingFraction);

// Scales what the painter draws next about the centre of rect (a pressed face's shrink, a flip).
void scaleAboutCentre(QPainter& painter, const QRectF& rect, double scaleX, double scaleY);

// Animations run only while enabled; tests switch them off to see end states at once.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

} // namespace ControlStyle
