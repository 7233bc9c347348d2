#pragma once

#include <QLocale>
#include <QWidget>

class AppSettings;
class ContentView;
class MainViewModel;

// The application's one window: frameless, 1180 x 640, not resizable. Holds the content and
// builds it anew in the new language when the settings' language changes (open sheets included),
// while its own hooks run once: when first shown it sets the view model's language and starts
// watching USB; when it closes or the application quits it stops a running fingerprint
// enrolment. While a sheet (or another modal window) is up, the window hands it the keyboard
// whenever it is given it, and the window manager's close still closes the window, which quits.
class AppWindow : public QWidget {
public:
    AppWindow(MainViewModel& vm, AppSettings& settings);

    ContentView* content() const { return m_content; }
    // How often the content was built.
    int contentBuilds() const { return m_builds; }

    // The title bar's actions.
    void quitApp();
    void minimizeWindows();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLocale locale() const;
    // The modal window over this one, or none.
    QWindow* blockingWindow() const;
    void rebuildContent();
    void onLanguageChange();
    void onContentAppear();
    void onContentDisappear();

    MainViewModel& m_vm;
    AppSettings& m_settings;
    ContentView* m_content = nullptr;
    int m_builds = 0;
    bool m_appeared = false;
    bool m_disappeared = false;
};
