/*
 * Makes an empty widget that can be found by its object name.
 */
#include "Views/Pages/Placeholders.h"

QWidget* makeLaterScreen(const char* screenName, QWidget* parent)
{
    auto* screen = new QWidget(parent);
    screen->setObjectName(QString::fromLatin1(screenName));
    return screen;
}
