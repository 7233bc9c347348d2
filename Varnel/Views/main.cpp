// The application: the view model, the settings and the one window, until quit, SIGINT or SIGTERM.
#include "Views/DeviceListLog.h"
#include "Views/QuitOnSignals.h"
#include "Views/Window/AppWindow.h"

#include "Core/AppSettings.h"
#include "Core/SettingsLocation.h"
#include "Operations/MainViewModel.h"
#include "Pki/KyvPki.h"

#include <QApplication>
#include <QFileDialog>

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the signals to the main loop.
    QuitOnSignals::holdQuitSignals();
    QApplication app(argc, argv);
    QuitOnSignals quitOnSignals;
    placeSettings(); // before the first preference is read
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    // The view model exists before any window.
    MainViewModel::Collaborators collaborators;
    collaborators.makePkiClient = [] { return std::make_shared<KyvPki>(); };
    MainViewModel model(std::move(collaborators));
    AppSettings settings;
    DeviceListLog log(model);
    AppWindow window(model, settings);
    model.saveFileChooser = [&window](const QString& title, const QString& proposedPath) -> std::optional<QString> {
        const QString path = QFileDialog::getSaveFileName(
            &window, title, proposedPath, QStringLiteral("X.509 certificate (*.cer *.crt *.der)"));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    model.openFileChooser = [&window](const QString& title, const QString& folder, const QString& filter) {
        const QString path = QFileDialog::getOpenFileName(&window, title, folder, filter);
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    window.show();

    const int status = QApplication::exec();
    model.shutdown();
    return status;
}
