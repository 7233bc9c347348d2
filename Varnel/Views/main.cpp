// The application: the view model on the main event loop, watching keys and cards until quit,
// SIGINT or SIGTERM.
#include "Views/DeviceListLog.h"
#include "Views/QuitOnSignals.h"

#include "Operations/MainViewModel.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the signals to the main loop.
    QuitOnSignals::holdQuitSignals();
    QApplication app(argc, argv);
    QuitOnSignals quitOnSignals;
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    MainViewModel model;
    DeviceListLog log(model);
    model.post(ViewModelOperation::startUsbMonitoring, [&model] { model.startUsbMonitoring(); });

    const int status = QApplication::exec();
    model.shutdown();
    return status;
}
