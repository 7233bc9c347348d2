#include "Views/Window/AppWindow.h"

#include "Views/Controls/CircularButton.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Window/ContentView.h"

#include "Core/AppSettings.h"
#include "Operations/MainViewModel.h"
#include "Platform/BlockedClicks.h"
#include "Platform/CloseRequests.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

AppWindow::AppWindow(MainViewModel& vm, AppSettings& settings)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_vm(vm)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(QStringLiteral("Varnel"));
    setFixedSize(ContentView::kSize);
    connect(&m_settings, &AppSettings::identifierChanged, this, &AppWindow::onLanguageChange);
    // A quit does not close the window first.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppWindow::onContentDisappear);
    ControlStyle::useFontFor(locale());
    rebuildContent();
}

QLocale AppWindow::locale() const
{
    return QLocale(m_settings.identifier());
}

void AppWindow::rebuildContent()
{
    if (m_content) {
        // The change may come from a control of this content, still on its way out of it.
        m_content->retire();
        m_content->deleteLater();
    }
    m_content = new ContentView(UiContext{m_vm, m_settings, locale()},
        TitleBar::Actions{[this] { minimizeWindows(); }, [this] { quitApp(); }}, this);
    m_content->show();
    ++m_builds;
}

void AppWindow::onLanguageChange()
{
    m_vm.currentLocale.set(locale());
    ControlStyle::useFontFor(locale());
    rebuildContent();
}

QWindow* AppWindow::blockingWindow() const
{
    QWindow* modal = QGuiApplication::modalWindow();
    return modal && modal != windowHandle() && modal->isVisible() ? modal : nullptr;
}

bool AppWindow::event(QEvent* event)
{
    // A click on this window beside a sheet may give it the keyboard (the window manager, or the
    // window system itself, activates what was clicked), where the sheet's keys do not reach.
    if (event->type() == QEvent::WindowActivate) {
        if (QWindow* modal = blockingWindow())
            modal->requestActivate();
    }
    return QWidget::event(event);
}

void AppWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        onContentAppear();
    }
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    onContentDisappear();
    QWidget::closeEvent(event);
}

void AppWindow::onContentAppear()
{
    // Qt drops the window manager's close of a window that a modal one blocks, and a click on the
    // title bar's quit button while a prompt blocks the window, as the touch prompt does. Either
    // closes the window, which quits; the shutdown then cancels the key's wait.
    const auto closeIfBlocked = [this] {
        if (blockingWindow())
            close();
    };
    new CloseRequests(*windowHandle(), closeIfBlocked);
    new BlockedClicks(
        *windowHandle(),
        [this](QPoint point) {
            const QWidget* quit = m_content ? m_content->titleBar()->quitButton() : nullptr;
            return quit && quit->isVisible() && quit->rect().contains(quit->mapFrom(this, point));
        },
        closeIfBlocked);
    m_vm.currentLocale.set(locale());
    m_vm.post(ViewModelOperation::startUsbMonitoring, [vm = &m_vm] { vm->startUsbMonitoring(); });
}

void AppWindow::onContentDisappear()
{
    if (m_disappeared)
        return;
    m_disappeared = true;
    m_vm.cancelFingerprintEnrollment();
    m_vm.enrollmentResultTask->cancel();
}

void AppWindow::quitApp()
{
    onContentDisappear();
    QCoreApplication::quit();
}

void AppWindow::minimizeWindows()
{
    showMinimized();
}
