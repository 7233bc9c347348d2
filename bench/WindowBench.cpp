// The window against the simulated key, in one run: how soon the window shows after the process
// starts, how soon the key is listed after it arrives (against the identification itself), the
// resident memory at idle with one key, and the longest time the main thread did not turn its
// event loop while keys arrive, are identified and leave.
// Runs itself as a child so that the clock starts before the process exists; the child prints
// the figures. Needs a display (Xvfb) or QT_QPA_PLATFORM=offscreen.
#include "Views/Pages/DeviceListView.h"
#include "Views/Window/AppWindow.h"
#include "Views/Window/ContentView.h"

#include "Communication/HidHelper.h"
#include "Core/AppSettings.h"
#include "Operations/MainViewModel.h"
#include "support/ChildProcess.h"
#include "support/SimulatorControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

constexpr char kStartVariable[] = "VARNEL_BENCH_START_NS";
constexpr char kControlVariable[] = "VARNEL_BENCH_CONTROL_PORT";
constexpr int kPlugCycles = 5;

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

double msSince(int64_t startNs, int64_t atNs)
{
    return static_cast<double>(atNs - startNs) / 1e6;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// The USB transport, noting when a key arrives (on the HID thread).
class TimedHid : public HidHelper {
public:
    void deviceArrived(const HidDeviceRef& device) override
    {
        lastArrivalNs = monotonicNs();
        HidHelper::deviceArrived(device);
    }
    std::atomic<int64_t> lastArrivalNs = 0;
};

// The longest gap between turns of the main event loop, seen by a 5 ms timer.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const int64_t now = monotonicNs();
            if (m_last)
                m_longestMs = std::max(m_longestMs, msSince(m_last, now) - 5.0);
            m_last = now;
        });
    }
    void start()
    {
        m_last = 0;
        m_longestMs = 0;
        m_timer.start();
    }
    double longestMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    int64_t m_last = 0;
    double m_longestMs = 0;
};

// Notes the first paint of the window's content and of a device row.
class PaintWatch : public QObject {
public:
    std::optional<int64_t> windowPaintNs;
    std::optional<int64_t> rowPaintNs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (!windowPaintNs && dynamic_cast<ContentView*>(watched))
                windowPaintNs = monotonicNs();
            if (!rowPaintNs && dynamic_cast<DeviceItemView*>(watched))
                rowPaintNs = monotonicNs();
        }
        return false;
    }
};

bool spin(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

const char* verdict(bool met)
{
    return met ? "goal met" : "GOAL MISSED";
}

int runMeasured(int argc, char** argv, int64_t startNs)
{
    const int64_t mainNs = monotonicNs();
    const auto control = static_cast<uint16_t>(std::atoi(std::getenv(kControlVariable)));
    QApplication app(argc, argv);
    const int64_t applicationNs = monotonicNs();
    QTemporaryDir preferences;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());
    PaintWatch paints;
    app.installEventFilter(&paints);
    StallWatch stalls;

    TimedHid hid;
    MainViewModel::Collaborators collaborators;
    collaborators.hidHelper = &hid;
    MainViewModel vm(std::move(collaborators));
    AppSettings settings;
    std::optional<int64_t> listedNs;
    QObject::connect(&vm, &MainViewModel::changed, &vm, [&](const QByteArray& name) {
        if (name == "deviceList" && !vm.deviceList.get().empty() && !listedNs)
            listedNs = monotonicNs();
    });
    AppWindow window(vm, settings);
    window.show();
    stalls.start();

    if (!spin([&] { return paints.windowPaintNs && paints.rowPaintNs; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the key was not listed\n");
        return 1;
    }
    const double shownMs = msSince(startNs, *paints.windowPaintNs);
    const double identificationMs = msSince(hid.lastArrivalNs, *listedNs);
    const double listedMs = msSince(startNs, *paints.rowPaintNs);
    const double listingMs = msSince(*listedNs, *paints.rowPaintNs);
    const double arrivalMs = msSince(startNs, hid.lastArrivalNs);

    spin([] { return false; }, std::chrono::milliseconds(1000)); // idle
    const long rssKb = residentKb();

    // Keys leave and arrive again; each arrival is identified and listed.
    for (int cycle = 0; cycle < kPlugCycles; ++cycle) {
        keytest::sendControl(control, "unplug");
        spin([&] { return vm.deviceList.get().empty(); }, std::chrono::seconds(10));
        keytest::sendControl(control, "plug");
        spin([&] { return !vm.deviceList.get().empty(); }, std::chrono::seconds(10));
    }
    spin([] { return false; }, std::chrono::milliseconds(300));
    const double stallMs = stalls.longestMs();

    std::printf("window shown after process start:        %7.1f ms  (goal < 300 ms: %s)\n", shownMs, verdict(shownMs < 300));
    std::printf("  of which before main():                 %7.1f ms, the Qt application object: %.1f ms\n",
        msSince(startNs, mainNs), msSince(mainNs, applicationNs));
    std::printf("key arrived (USB back end) after start:   %7.1f ms\n", arrivalMs);
    std::printf("key identified (arrival to device list):  %7.1f ms\n", identificationMs);
    std::printf("key listed on the home page after start:  %7.1f ms  (identification + %.1f ms; goal + 50 ms: %s)\n",
        listedMs, listingMs, verdict(listingMs <= 50));
    std::printf("resident memory at idle with one key:     %7.1f MB  (goal < 80 MB: %s)\n", rssKb / 1024.0,
        verdict(rssKb >= 0 && rssKb < 80 * 1024));
    std::printf("longest main-thread stall, %d re-plugs:    %7.1f ms  (goal <= 50 ms: %s)\n", kPlugCycles, stallMs,
        verdict(stallMs <= 50));

    window.hide();
    vm.shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* start = std::getenv(kStartVariable))
        return runMeasured(argc, argv, std::strtoll(start, nullptr, 10));
    // The parent starts the simulated key (present from the start, as for a user who starts the
    // application with the key plugged in), then the clock, then the measured process.
    const uint16_t report = keytest::freeUdpPort();
    const uint16_t answer = keytest::freeUdpPort();
    const uint16_t events = keytest::freeUdpPort();
    const uint16_t control = keytest::freeUdpPort();
    ChildProcess simulator({LUMORA_SIM_PATH, "--profile", "lumora", "--report-port", std::to_string(report),
        "--answer-port", std::to_string(answer), "--event-port", std::to_string(events), "--control-port",
        std::to_string(control)});
    for (int tries = 0; !keytest::sendControl(control, "touch auto:50"); ++tries) {
        if (tries == 500) {
            std::fprintf(stderr, "the simulated key did not start\n");
            return 1;
        }
        usleep(10'000);
    }
    const std::string setting = std::to_string(report) + ":" + std::to_string(answer) + ",events=" + std::to_string(events);
    setenv("VARNEL_HID_UDP", setting.c_str(), 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // no readers in this run
    setenv(kControlVariable, std::to_string(control).c_str(), 1);

    const std::string start = std::to_string(monotonicNs());
    setenv(kStartVariable, start.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
