/*
 * Supplies the shared look of the controls: fixed colours, fonts derived from the application
 * font, easing curves and a global animation switch. useFontFor() replaces the application font,
 * and font() builds on whatever is set at the time of the call. A spring needs two calls with the
 * same response and damping, one for the curve and one for its duration, because the curve turns
 * progress back into seconds using that duration.
 */
#include "Views/Controls/ControlStyle.h"

#include "Platform/LanguageFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace ControlStyle {

namespace {

bool g_animationsEnabled = true;

// The springs in use, as easing functions of the normalised time: an easing curve takes a
// plain function, so each (response, damping) pair has its own.
template <int ResponseMs, int DampingPercent> qreal springProgress(qreal progress)
{
    // The formula only comes close to 1 at the end, so the final value is set exactly.
    if (progress >= 1.0)
        return 1.0;
    const double response = ResponseMs / 1000.0;
    const double damping = DampingPercent / 100.0;
    const double omega = 2 * std::numbers::pi / response;
    // For 250 and 70 the duration is 398 ms, so progress 0.5 is t = 0.199 s. The result there is
    // about 1.04, which is the overshoot past the target.
    const double t = progress * springDurationMs(response, damping) / 1000.0;
    const double decay = std::exp(-damping * omega * t);
    // Full damping needs its own formula, since omegaD would be 0 and the one below divides by it.
    if (damping >= 1.0)
        return 1.0 - decay * (1.0 + omega * t);
    const double omegaD = omega * std::sqrt(1.0 - damping * damping);
    return 1.0 - decay * (std::cos(omegaD * t) + damping * omega / omegaD * std::sin(omegaD * t));
}

} // namespace

QColor colour(ColourAsset asset)
{
    return QColor::fromRgba(colourArgb(asset));
}

QColor primary()
{
    return QColor(0x1D, 0x1F, 0x24);
}
QColor secondary()
{
    return QColor(0x8A, 0x8D, 0x93);
}
QColor accent()
{
    return QColor(0x16, 0x6B, 0xD8);
}
QColor green()
{
    return QColor(0x2F, 0xB4, 0x5A);
}
QColor red()
{
    return QColor(0xE0, 0x46, 0x3C);
}
QColor gray()
{
    return QColor(0x8E, 0x8E, 0x93);
}
QColor blue()
{
    return QColor(0x1E, 0x7B, 0xF0);
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont result = QGuiApplication::font();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

void useFontFor(const QLocale& locale)
{
    // Filled on the first call, so a later change of language starts again from the desktop's font
    // and not from the family picked for the previous language. The first call must therefore come
    // before anything else sets the application font.
    static const QFont desktop = QApplication::font(); // as the application started
    QFont chosen = desktop;
    if (!familyCoversLanguage(QFontInfo(desktop).family(), locale)) {
        const QString family = preferredFontFamily(locale);
        if (!family.isEmpty())
            chosen.setFamilies({family});
    }
    QApplication::setFont(chosen);
}

bool drawsMonospaced(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar character : text) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(character), advance))
            return false;
    }
    // Two zero advances compare as equal, so a font that gives no width is turned down here. Empty
    // text passes with any other font.
    return advance > 0;
}

QFont monospacedFont(int pixelSize)
{
    // Narrow and wide letters, digits and the separators of hex and Base64 text.
    static const QString probe = QStringLiteral("iIlW0M.:-_/+=AFaf");
    // fontconfig does not mark every monospaced face as fixed pitch, so the check is on the
    // advances drawn, and made once: installed fonts do not change while the application runs.
    static const QString family = [] {
        QFont candidate = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Only the family found at this size is kept; the requested size is applied to the result
        // below.
        candidate.setPixelSize(kDefaultPixelSize);
        if (drawsMonospaced(candidate, probe))
            return QFontInfo(candidate).family();
        for (const QString& name : QFontDatabase::families()) {
            candidate.setFamily(name);
            if (!QFontDatabase::isPrivateFamily(name) && drawsMonospaced(candidate, probe))
                return QFontInfo(candidate).family();
        }
        // When no face passes the probe, the system's fixed font is used even though its advances
        // differ.
        return QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    }();
    QFont result(family);
    result.setStyleHint(QFont::TypeWriter);
    result.setPixelSize(pixelSize);
    return result;
}

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment starts implicitly at (0, 0) and has to end at (1, 1) to be a full easing curve.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QEasingCurve spring(double response, double dampingFraction)
{
    QEasingCurve curve;
    // Whole milliseconds and percents allow an exact comparison. A pair without a branch below
    // gets the ease-in-out curve, so a new spring needs its own springProgress instance here.
    const int responseMs = static_cast<int>(std::lround(response * 1000));
    const int dampingPercent = static_cast<int>(std::lround(dampingFraction * 100));
    if (responseMs == 250 && dampingPercent == 70)
        curve.setCustomType(&springProgress<250, 70>);
    else if (responseMs == 500 && dampingPercent == 100)
        curve.setCustomType(&springProgress<500, 100>);
    else
        curve = easeInOut();
    return curve;
}

int springDurationMs(double response, double dampingFraction)
{
    // Until the motion has settled within about 0.1 % of its travel.
    const double omega = 2 * std::numbers::pi / response;
    // The envelope decays as exp(-damping * omega * t), and exp(-7) is about 0.0009. Response 0.25
    // with damping 0.7 gives 398 ms. The floor of 0.3 keeps weak damping from stretching the
    // duration without limit.
    return static_cast<int>(std::ceil(7.0 / (std::max(dampingFraction, 0.3) * omega) * 1000));
}

void scaleAboutCentre(QPainter& painter, const QRectF& rect, double scaleX, double scaleY)
{
    // The centre maps to itself: in a 28 px wide rect at scale 0.96, x = 14 stays and x = 0 moves
    // to 0.56. The transform remains on the painter, so a caller that needs the old one must save
    // and restore it.
    const QPointF centre = rect.center();
    painter.translate(centre);
    painter.scale(scaleX, scaleY);
    painter.translate(-centre);
}

bool animationsEnabled()
{
    return g_animationsEnabled;
}

void setAnimationsEnabled(bool enabled)
{
    g_animationsEnabled = enabled;
}

} // namespace ControlStyle
