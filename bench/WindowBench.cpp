// The window against the simulated key, in one run: how soon the window shows after the process
// starts, how soon the key is listed after it arrives (against the identification itself), the
// resident memory at idle with one key, and the longest time the main thread did not turn its
// event loop while keys arrive, are identified and leave; then the OTP page with four slots left
// idle: the share of a core the process uses and how often its threads wake, against the home
// page idle in the same run.
// Runs itself as a child so that the clock starts before the process exists; the child prints
// the figures. Needs a display (Xvfb) or QT_QPA_PLATFORM=offscreen.
#include "Views/Pages/DeviceListView.h"
#include "Views/Window/AppWindow.h"
#include "Views/Window/ContentView.h"

#include "Communication/HidHelper.h"
#include "Communication/OtpFrames.h"
#include "Core/AppSettings.h"
#include "Operations/MainViewModel.h"
#include "support/ChildProcess.h"
#include "support/SimulatorControl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace {

constexpr char kStartVariable[] = "VARNEL_BENCH_START_NS";
constexpr char kControlVariable[] = "VARNEL_BENCH_CONTROL_PORT";
constexpr int kPlugCycles = 5;
constexpr int kOtpSlots = 4;
constexpr std::chrono::seconds kIdleSpan{30};
constexpr char kOtpPin[] = "47158293"; // the simulated key's OTP PIN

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

// Processor time of the whole process, user and system, in seconds.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One thread's name and how often it went to sleep so far: each wake-up follows one such sleep.
struct ThreadSleeps {
    QString name;
    long sleeps = 0;
};

std::map<long, ThreadSleeps> threadSleeps()
{
    std::map<long, ThreadSleeps> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        ThreadSleeps thread{QString::fromUtf8(comm.readAll().trimmed()), 0};
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                thread.sleeps = line.mid(24).trimmed().toLong();
        }
        threads[task.toLong()] = thread;
    }
    return threads;
}

// What the process does while the user only looks: processor share and wake-ups per second.
struct IdleFigures {
    double corePercent = 0;
    double mainWakesPerSecond = 0;
    double busiestPooledWakesPerSecond = 0; // Qt's pooled threads
    QString busiestOther; // any other thread of ours
    double busiestOtherWakesPerSecond = 0;
};

// Lets the event loop run untouched for the span (no polling of our own) and measures it.
IdleFigures measureIdle(std::chrono::seconds span)
{
    const auto before = threadSleeps();
    const double processorBefore = processorSeconds();
    const int64_t startNs = monotonicNs();
    QEventLoop idle;
    QTimer::singleShot(span, &idle, &QEventLoop::quit);
    idle.exec();
    const double seconds = msSince(startNs, monotonicNs()) / 1000;
    const double processor = processorSeconds() - processorBefore;
    const auto after = threadSleeps();

    IdleFigures figures;
    figures.corePercent = 100 * processor / seconds;
    for (const auto& [id, thread] : after) {
        const auto earlier = before.find(id);
        const long sleeps = thread.sleeps - (earlier == before.end() ? 0 : earlier->second.sleeps);
        const double rate = sleeps / seconds;
        if (id == getpid())
            figures.mainWakesPerSecond = rate;
        else if (thread.name.contains(QStringLiteral("pooled")))
            figures.busiestPooledWakesPerSecond = std::max(figures.busiestPooledWakesPerSecond, rate);
        else if (rate > figures.busiestOtherWakesPerSecond) {
            figures.busiestOther = thread.name;
            figures.busiestOtherWakesPerSecond = rate;
        }
    }
    return figures;
}

void printIdle(const char* what, std::chrono::seconds span, const IdleFigures& figures, bool withGoals)
{
    std::printf("%s, idle %llds:\n", what, static_cast<long long>(span.count()));
    if (withGoals) {
        std::printf("  processor:                              %7.2f %% of a core  (goal < 0.5 %%: %s)\n",
            figures.corePercent, figures.corePercent < 0.5 ? "goal met" : "GOAL MISSED");
        std::printf("  main-thread wake-ups:                   %7.1f /s  (goal < 25 /s: %s)\n",
            figures.mainWakesPerSecond, figures.mainWakesPerSecond < 25 ? "goal met" : "GOAL MISSED");
        std::printf(
            "  busiest pooled thread wake-ups:         %7.1f /s  (goal < 0.1 /s, at most when the codes change: %s)\n",
            figures.busiestPooledWakesPerSecond,
            figures.busiestPooledWakesPerSecond < 0.1 ? "goal met" : "GOAL MISSED");
    } else {
        std::printf("  processor:                              %7.2f %% of a core\n", figures.corePercent);
        std::printf("  main-thread wake-ups:                   %7.1f /s\n", figures.mainWakesPerSecond);
        std::printf("  busiest pooled thread wake-ups:         %7.1f /s\n", figures.busiestPooledWakesPerSecond);
    }
    std::printf("  busiest other thread (%s):%*s%7.1f /s\n", qPrintable(figures.busiestOther),
        std::max(0, 16 - static_cast<int>(figures.busiestOther.size())), "", figures.busiestOtherWakesPerSecond);
}

// Opens the OTP page of the listed key with four TOTP slots written on it, through its PIN.
bool openOtpPageWithFourSlots(MainViewModel& vm)
{
    vm.selectDevice(vm.deviceList.get().front());
    vm.setCurPage(NavPage::otp);
    if (!spin([&] { return vm.curPage() == NavPage::authOtpPin && !vm.busy.get(); }, std::chrono::seconds(10)))
        return false;
    std::atomic<bool> written = false;
    vm.post(ViewModelOperation::submitOtpPin, [&vm, &written] {
        vm.withSelectedKey([&] {
            IoReturn result = vm.sendOtpCommand(SecretBytes::fromText(kOtpPin), kOtpVerifyPin);
            for (int slot = 1; slot <= kOtpSlots && result == kIOReturnSuccess; ++slot) {
                OtpSetting setting;
                setting.name = QStringLiteral("Bench %1").arg(slot);
                setting.secretCodeBaseX = SecretBytes::fromText("JBSWY3DPEHPK3PXP");
                result = vm.writeOtpSlot(static_cast<uint8_t>(slot), setting);
            }
            written = result == kIOReturnSuccess;
            return result;
        });
    });
    vm.setAuthOtpPin(SecretBytes::fromText(kOtpPin));
    vm.post(ViewModelOperation::submitOtpPin, [&vm] { vm.submitOtpPin(); });
    return spin(
        [&] {
            const auto& list = vm.otpList();
            return written && vm.curPage() != NavPage::authOtpPin && !vm.loadingOtpList.get() && !vm.busy.get()
                && list.size() == kOtpSlots && std::all_of(list.begin(), list.end(), [](const OtpItemRef& item) {
                       return !item->password.isEmpty();
                   });
        },
        std::chrono::seconds(20));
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
    void stop() { m_timer.stop(); }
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
    QObject::connect(&vm, &MainViewModel::changed, &vm, [&](Property property) {
        if (property == Property::deviceList && !vm.deviceList.get().empty() && !listedNs)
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

    std::printf(
        "window shown after process start:        %7.1f ms  (goal < 300 ms: %s)\n", shownMs, verdict(shownMs < 300));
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

    // The user only looks: first at the home page, then at the OTP page with four slots.
    stalls.stop();
    constexpr std::chrono::seconds homeSpan = kIdleSpan / 3;
    const IdleFigures home = measureIdle(homeSpan);
    if (!openOtpPageWithFourSlots(vm)) {
        std::fprintf(stderr, "the OTP page with %d slots did not open\n", kOtpSlots);
        return 1;
    }
    spin([] { return false; }, std::chrono::milliseconds(1000)); // the page settles
    const IdleFigures otp = measureIdle(kIdleSpan);
    printIdle("home page with one key (for comparison)", homeSpan, home, false);
    printIdle("OTP page with four slots", kIdleSpan, otp, true);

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
    ChildProcess simulator(
        {LUMORA_SIM_PATH, "--profile", "lumora", "--report-port", std::to_string(report), "--answer-port",
            std::to_string(answer), "--event-port", std::to_string(events), "--control-port", std::to_string(control)});
    for (int tries = 0; !keytest::sendControl(control, "touch auto:50"); ++tries) {
        if (tries == 500) {
            std::fprintf(stderr, "the simulated key did not start\n");
            return 1;
        }
        usleep(10'000);
    }
    const std::string setting
        = std::to_string(report) + ":" + std::to_string(answer) + ",events=" + std::to_string(events);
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
