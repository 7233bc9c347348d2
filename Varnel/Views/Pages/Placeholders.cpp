#include "Views/Pages/Placeholders.h"

#include "Views/Window/UiContext.h"

QWidget* makeLaterScreen(const char* screenName, QWidget* parent)
{
    auto* screen = new QWidget(parent);
    screen->setObjectName(QString::fromLatin1(screenName));
    return screen;
}

QWidget* makeCertificateDetailsView(const UiContext&)
{
    return makeLaterScreen("CertificateDetailsView");
}
