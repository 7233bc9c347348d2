// The application: the view model, the settings and the one window, until quit, SIGINT or SIGTERM.
#include "Views/DeviceListLog.h"
#include "Views/QuitOnSignals.h"
#include "Views/Window/AppWindow.h"

#include "Core/AppSettings.h"
#include "Operations/MainViewModel.h"

#include <QApplication>
#include <QFileDialog>

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the signals to the main loop.
    QuitOnSignals::holdQuitSignals();
    QApplication app(argc, argv);
    QuitOnSignals quitOnSignals;
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    // The view model exists before any window.
    MainViewModel model;
    AppSettings settings;
    DeviceListLog log(model);
    AppWindow window(model, settings);
    // The certificate files are picked in the desktop's file dialogs, over the window.
    model.chooseFileToOpen = [&window](const QString& title, const QString& path, const QString& filter) {
        return QFileDialog::getOpenFileName(&window, title, path, filter);
    };
    model.chooseFileToSave = [&window](const QString& title, const QString& path, const QString& filter) {
        return QFileDialog::getSaveFileName(&window, title, path, filter);
    };
    window.show();

    const int status = QApplication::exec();
    model.shutdown();
    return status;
}
