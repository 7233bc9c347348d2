#pragma once

#include "Core/Localizer.h"

#include <QLocale>
#include <QString>

class AppSettings;
class MainViewModel;

// What every screen is built with: the view model, the settings and the language the window is
// drawn in (made from the settings' identifier when the window's content was built).
struct UiContext {
    MainViewModel& vm;
    AppSettings& settings;
    QLocale locale;

    QString text(LocaleKey key) const { return localizedString(key, locale); }
    // A text that names a LocaleKey by its English text is looked up; any other shows as it is.
    QString textOf(const QString& english) const;
};
