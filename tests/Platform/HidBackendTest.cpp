// The Linux HID back ends: descriptor matching and USB location from sysfs-like fixtures, the
// hidraw device over a socket pair that keeps report boundaries, and the loopback UDP back end.
#include "Platform/HidBackendFactory.h"
#include "Platform/HidReportDescriptor.h"
#include "Platform/HidrawBackend.h"
#include "Platform/HidrawDevice.h"
#include "Platform/HidrawKeys.h"
#include "Platform/HidrawMatch.h"
#include "Platform/UdpHidBackend.h"
#include "Platform/UsbLocation.h"
#include "support/SimulatorControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The FIDO descriptor as keys carry it: usage page 0xF1D0, usage 1, 64-byte in and out reports.
const Bytes kFidoDescriptor = hexToBytes("06D0F10901A1010920150026FF007508954081020921150026FF00750895409102C0");
// A keyboard.
const Bytes kKeyboardDescriptor = hexToBytes("05010906A101050719E029E71500250175019508810295017508810195067508150025"
                                             "65050719002965810095057501050819012905910295017503910"
                                             "3C0");

// Records what a back end reports.
struct RecordingEvents : HidEvents {
    // Back ends call these three overrides from their own threads while the test thread waits, so
    // each goes through record instead of touching the vectors directly.
    void deviceArrived(const HidDeviceRef& device) override
    {
        record([&] { arrived.push_back(device); });
    }
    void deviceRemoved(const HidDeviceRef& device) override
    {
        record([&] { removed.push_back(device); });
    }
    void inputReport(const HidDeviceRef& device, const uint8_t* report, size_t length) override
    {
        // Copies the bytes during the callback, so a recorded report does not depend on how long
        // the caller keeps its buffer.
        record([&] { reports.emplace_back(device, Bytes(report, report + length)); });
    }
    // Runs f with the mutex held and then wakes the waiting test. f must not call record or
    // waitFor itself, because the mutex is not recursive.
    template <typename F> void record(F f)
    {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    // Evaluates the predicate under the mutex, so it may read the vectors. An event that has
    // already happened returns true at once; otherwise the result is the predicate's value when it
    // turns true or two seconds have passed.
    template <typename P> bool waitFor(P predicate)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 2s, predicate);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HidDeviceRef> arrived;
    std::vector<HidDeviceRef> removed;
    std::vector<std::pair<HidDeviceRef, Bytes>> reports;
};

// Creates missing parent directories and replaces an existing file, which the location test uses
// to change devpath later. The temporary stream closes at the end of its statement, so the text
// can be read back straight away.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct TempDir {
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/varnel-sysfs-XXXXXX";
        path = mkdtemp(pattern);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the class link in the
    // location test does not lead it astray.
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A socket bound to a loopback port, standing in for a virtual key.
struct LoopbackSocket {
    explicit LoopbackSocket(uint16_t port)
        : fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT and not ASSERT, because googletest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Two seconds and no microseconds. With this limit a datagram that does not come makes
        // receive return empty instead of hanging the test run.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~LoopbackSocket() { ::close(fd); }
    void sendTo(uint16_t port, const std::string& text) { sendTo(port, Bytes(text.begin(), text.end())); }
    // Sends from the bound socket, so the datagram carries the key's own port as its source. The
    // text overload above passes its characters without a terminating zero.
    void sendTo(uint16_t port, const Bytes& data)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Takes one datagram, of which at most 256 bytes are kept. A timeout or an error gives -1 from
    // recv and so an empty result, which then fails the caller's comparison.
    Bytes receive()
    {
        Bytes buffer(256);
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    int fd;
};

} // namespace

TEST(HidReportDescriptor, FirstTopLevelUsage)
{
    const auto fido = firstTopLevelUsage(kFidoDescriptor.data(), kFidoDescriptor.size());
    ASSERT_TRUE(fido);
    EXPECT_EQ(fido->usagePage, 0xF1D0u);
    EXPECT_EQ(fido->usage, 1u);
    EXPECT_TRUE(isFidoDescriptor(kFidoDescriptor.data(), kFidoDescriptor.size()));
    // A second well-formed descriptor with a different page and usage shows that the parser reads
    // the values, and that parsing successfully is not enough to count as a FIDO key.
    const auto keyboard = firstTopLevelUsage(kKeyboardDescriptor.data(), kKeyboardDescriptor.size());
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(keyboard->usagePage, 1u);
    EXPECT_EQ(keyboard->usage, 6u);
    EXPECT_FALSE(isFidoDescriptor(kKeyboardDescriptor.data(), kKeyboardDescriptor.size()));

    // A four-byte usage carries its own page; a long item is skipped.
    const Bytes extended = hexToBytes("FE020011220B0100D0F1A101C0");
    const auto usage = firstTopLevelUsage(extended.data(), extended.size());
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->usagePage, 0xF1D0u);
    // The first collection decides: a FIDO collection after another one does not match.
    Bytes keyboardFirst = kKeyboardDescriptor;
    appendBytes(keyboardFirst, kFidoDescriptor);
    EXPECT_FALSE(isFidoDescriptor(keyboardFirst.data(), keyboardFirst.size()));
    // Truncated or empty descriptors never match.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{4}})
        EXPECT_FALSE(isFidoDescriptor(kFidoDescriptor.data(), cut));
}

TEST(HidrawMatch, VendorBusAndUsage)
{
    EXPECT_TRUE(isLumoraFidoKey("0003:00004D93:00000001", kFidoDescriptor));
    // Lower-case digits and another product number still match: the vendor is compared regardless
    // of case and the product plays no part.
    EXPECT_TRUE(isLumoraFidoKey("0003:00004d93:0000BEEF", kFidoDescriptor));
    EXPECT_FALSE(isLumoraFidoKey("0003:00001050:00000407", kFidoDescriptor)); // another maker's key
    EXPECT_FALSE(isLumoraFidoKey("0005:00004D93:00000001", kFidoDescriptor)); // Bluetooth
    // Bus and vendor fit here, so the descriptor alone causes the refusal.
    EXPECT_FALSE(isLumoraFidoKey("0003:00004D93:00000002", kKeyboardDescriptor));
    EXPECT_FALSE(isLumoraFidoKey("garbage", kFidoDescriptor));
}

TEST(UsbLocation, DerivedFromTheSysfsPortPath)
{
    TempDir root;
    const fs::path hub = root.path / "devices/pci0000:00/0000:00:14.0/usb3";
    writeFile(hub / "busnum", "3\n");
    writeFile(hub / "devpath", "0\n");
    const fs::path port = hub / "3-2/3-2.4";
    // The port in between has a busnum and devpath of its own. The lookup must stop at the nearest
    // directory that has both, 3-2.4, or it would report port 2 instead of 2.4.
    writeFile(hub / "3-2/busnum", "3\n");
    writeFile(hub / "3-2/devpath", "2\n");
    writeFile(port / "busnum", "3\n");
    writeFile(port / "devpath", "2.4\n");
    // The hidraw directory lies several levels below the port, and none of the levels between
    // holds busnum or devpath, so the lookup has to climb.
    const fs::path hidraw = port / "3-2.4:1.0/0003:4D93:0001.000A/hidraw/hidraw2";
    fs::create_directories(hidraw);
    // The class link, as /sys/class/hidraw holds it.
    fs::create_directories(root.path / "class/hidraw");
    fs::create_directory_symlink(hidraw, root.path / "class/hidraw/hidraw2");

    const uint64_t location = usbLocationFromSysfs(root.path / "class/hidraw/hidraw2");
    // The bus number fills the top byte and each port on the path the next byte down, with zeros
    // after the last: bus 3 and path 2.4 give 03 02 04 and five zero bytes.
    EXPECT_EQ(location, 0x0302040000000000u);
    EXPECT_EQ(location, encodeUsbLocation(3, {2, 4}));
    // Another port on the same hub differs; the same port after re-plugging is the same.
    EXPECT_NE(encodeUsbLocation(3, {2, 3}), location);
    EXPECT_NE(encodeUsbLocation(2, {2, 4}), location);
    // The real directory gives the same value as the class link, so the link is resolved before
    // climbing. Its own parents, class/hidraw and class, hold no USB files.
    EXPECT_EQ(usbLocationFromSysfs(hidraw), location);

    // Nothing to derive: not under a USB device, or files that do not parse.
    EXPECT_EQ(usbLocationFromSysfs(root.path / "class"), kUnknownLocation);
    EXPECT_EQ(usbLocationFromSysfs(root.path / "missing"), kUnknownLocation);
    // Spoils only the nearest devpath. The parent port still has a valid one, yet the result must
    // be unknown and not the location of the hub above.
    writeFile(port / "devpath", "2.x\n");
    EXPECT_EQ(usbLocationFromSysfs(hidraw), kUnknownLocation);
}

TEST(HidrawDevice, WritesReportNumberZeroAndDrainsEveryReport)
{
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so one read returns one whole report, as a hidraw
    // node does. A stream socket could join or split them.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    RecordingEvents events;
    auto device = std::make_shared<HidrawDevice>(fds[0], 0x0102000000000000);
    device->startReading(events, device);

    Bytes report(64);
    // Marks the first and the last byte, so that a shifted or shortened report shows in the checks
    // below.
    report[0] = 0xAB;
    report[63] = 0xCD;
    EXPECT_EQ(device->writeReport(report.data(), report.size()), kIOReturnSuccess);
    Bytes written(128);
    // 65 bytes are the report number and the 64 bytes of the report, which moves each byte up by
    // one: index 63 is found at 64. The read buffer is larger, so extra bytes would show too.
    ASSERT_EQ(::read(fds[1], written.data(), written.size()), 65);
    EXPECT_EQ(written[0], 0x00);
    EXPECT_EQ(written[1], 0xAB);
    EXPECT_EQ(written[64], 0xCD);

    // Input reports arrive one by one, whether or not anyone awaits them.
    for (uint8_t i = 0; i < 5; ++i) {
        Bytes input(64, i);
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), 64);
    }
    ASSERT_TRUE(events.waitFor([&] { return events.reports.size() == 5; }));
    // The fifth report was filled with 4, so the reports were delivered in the order written and
    // none was merged or dropped.
    EXPECT_EQ(events.reports[4].second, Bytes(64, 4));
    EXPECT_EQ(events.reports[0].first, device);

    // The far end going away ends the reader; writes then fail.
    ::close(fds[1]);
    device->markRemoved();
    EXPECT_EQ(device->writeReport(report.data(), report.size()), kIOReturnNoDevice);
    // Stops the reader while events still exists, since that is the object it reports to.
    device->stopReading();
}

TEST(HidrawKeys, OnlyTheMakersKeysAreOpenedListedAndRemovedOnce)
{
    TempDir root;
    const fs::path port = root.path / "devices/usb1/1-4";
    writeFile(port / "busnum", "1\n");
    writeFile(port / "devpath", "4\n");
    const fs::path sysPath = port / "1-4:1.0/0003:4D93:0001.0002/hidraw/hidraw1";
    fs::create_directories(sysPath);

    std::vector<std::string> opened;
    int peer = -1;
    RecordingEvents events;
    {
        // The opener is passed in, so no real device node is needed: it returns a descriptor, or
        // -1 for failure. It notes the name before deciding, so failed attempts are listed too.
        HidrawKeys keys(events, [&](const std::string& devnode) {
            opened.push_back(devnode);
            if (devnode == "/dev/hidraw9")
                return -1; // no access
            int fds[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
            // The test keeps the far end to play the key; the near end goes to HidrawKeys.
            peer = fds[1];
            return fds[0];
        });
        keys.add({"/dev/hidraw0", "0003:00004D93:00000001", kKeyboardDescriptor, ""}); // the maker's keyboard
        keys.add({"/dev/hidraw2", "0003:00001050:00000407", kFidoDescriptor, ""}); // another maker's key
        keys.add({"/dev/hidraw9", "0003:00004D93:00000001", kFidoDescriptor, ""});
        keys.add({"/dev/hidraw1", "0003:00004D93:00000001", kFidoDescriptor, sysPath.string()});
        keys.add({"/dev/hidraw1", "0003:00004D93:00000001", kFidoDescriptor, sysPath.string()}); // again
        // The keyboard and the other maker's key are turned down before any open. The failed open
        // of hidraw9 does not stop hidraw1 from being added, and adding hidraw1 twice opens it
        // once.
        EXPECT_EQ(opened, (std::vector<std::string>{"/dev/hidraw9", "/dev/hidraw1"}));
        // Checked without waiting: add reports the arrival before it returns. Input reports, in
        // contrast, come from a reading thread and need waitFor.
        ASSERT_EQ(events.arrived.size(), 1u);
        // A reference of its own keeps the device object usable after keys has dropped it, which
        // the checks after the removal rely on.
        const HidDeviceRef key = events.arrived[0];
        EXPECT_EQ(key->locationId(), encodeUsbLocation(1, {4}));

        const Bytes input(64, 0x5A);
        ASSERT_EQ(::write(peer, input.data(), input.size()), 64);
        ASSERT_TRUE(events.waitFor([&] { return events.reports.size() == 1; }));
        EXPECT_EQ(events.reports[0].first, key);

        keys.remove("/dev/hidraw0"); // not one of ours
        EXPECT_TRUE(events.removed.empty());
        keys.remove("/dev/hidraw1");
        // The second removal finds nothing under that name and must stay silent, so one removal is
        // recorded.
        keys.remove("/dev/hidraw1");
        ASSERT_EQ(events.removed.size(), 1u);
        EXPECT_EQ(events.removed[0], key);
        EXPECT_EQ(key->locationId(), encodeUsbLocation(1, {4})); // kept for the removal
        const Bytes report(64, 0);
        EXPECT_EQ(key->writeReport(report.data(), report.size()), kIOReturnNoDevice);
    }
    ::close(peer);
}

TEST(UdpHidConfig, Parsing)
{
    // A null pointer is what getenv gives for an unset variable. Unset, empty and "0" all mean
    // that no loopback keys are wanted.
    EXPECT_FALSE(parseUdpHidConfig(nullptr));
    EXPECT_FALSE(parseUdpHidConfig(""));
    EXPECT_FALSE(parseUdpHidConfig("0"));
    EXPECT_EQ(parseUdpHidConfig("1"), (UdpHidConfig{{UdpKeyPorts{8111, 7112}}, std::nullopt}));
    EXPECT_EQ(parseUdpHidConfig("9001:9002,9011:9012,events=9000"),
        (UdpHidConfig{{UdpKeyPorts{9001, 9002}, UdpKeyPorts{9011, 9012}}, uint16_t{9000}}));
    // Every entry is unusable: 70000 exceeds the 16-bit limit of 65535, x:y is not numeric and
    // port 0 is refused for events. With no pair left, the result is the same default as for "1".
    EXPECT_EQ(parseUdpHidConfig("70000:1,x:y,events=0"), (UdpHidConfig{{UdpKeyPorts{8111, 7112}}, std::nullopt}));
}

TEST(UdpHidBackend, ExchangesReportsAndFollowsPlugAndUnplug)
{
    const uint16_t reportPort = keytest::freeUdpPort();
    const uint16_t answerPort = keytest::freeUdpPort();
    const uint16_t eventPort = keytest::freeUdpPort();
    // The test holds the report port, where the back end sends. The back end listens on the answer
    // and event ports.
    LoopbackSocket key(reportPort);
    RecordingEvents events;
    UdpHidBackend backend(UdpHidConfig{{UdpKeyPorts{reportPort, answerPort}}, eventPort});
    std::stop_source stop;
    // run blocks until the stop token is triggered, so it needs a thread of its own.
    std::thread thread([&] { backend.run(events, stop.get_token()); });

    // A key that says nothing of itself is present from the start.
    ASSERT_TRUE(events.waitFor([&] { return events.arrived.size() == 1; }));
    const HidDeviceRef first = events.arrived[0];
    // The location packs a fixed upper half, then the report port, then the answer port. Ports
    // 8111 and 7112, 0x1FAF and 0x1BC8, would give 0x554450001FAF1BC8.
    EXPECT_EQ(first->locationId(), (uint64_t{0x55445000} << 32) | (uint64_t{reportPort} << 16) | answerPort);
    Bytes report(64, 0x11);
    EXPECT_EQ(first->writeReport(report.data(), report.size()), kIOReturnSuccess);
    // The datagram is the bare 64-byte report, without the leading report number that hidraw
    // needs.
    EXPECT_EQ(key.receive(), report);
    key.sendTo(answerPort, Bytes(64, 0x22));
    ASSERT_TRUE(events.waitFor([&] { return events.reports.size() == 1; }));
    EXPECT_EQ(events.reports[0], std::make_pair(first, Bytes(64, 0x22)));

    // Unplugged: removed, writes fail. Plugged again: a new device at the same location.
    key.sendTo(eventPort, "unplug " + std::to_string(reportPort));
    ASSERT_TRUE(events.waitFor([&] { return events.removed.size() == 1; }));
    EXPECT_EQ(events.removed[0], first);
    EXPECT_EQ(first->writeReport(report.data(), report.size()), kIOReturnNoDevice);
    // Sent ahead of the plug event to the same socket, so it has been handled by the time the
    // second arrival is seen, and the removal count below can show that it was ignored.
    key.sendTo(eventPort, "unplug " + std::to_string(reportPort + 1)); // another key's event
    key.sendTo(eventPort, "plug " + std::to_string(reportPort));
    ASSERT_TRUE(events.waitFor([&] { return events.arrived.size() == 2; }));
    EXPECT_NE(events.arrived[1], first);
    EXPECT_EQ(events.arrived[1]->locationId(), first->locationId());
    EXPECT_EQ(events.removed.size(), 1u);

    // The stop request makes run return and the join waits for it, so the removals it reports on
    // its way out are all recorded before the last check.
    stop.request_stop();
    thread.join();
    // One removal came from the unplug event and one from the shutdown, for the key that was
    // plugged in again.
    EXPECT_EQ(events.removed.size(), 2u); // the back end leaves nothing behind
}

// The test processes of two runs on one machine choose loopback ports from one range, and the
// back end binds its ports seconds after the choice: a port one process holds is never handed
// to another. (Without the reservation, 2000 choices meet one of 50 held ports almost surely.)
TEST(FreeUdpPort, APortHeldByOneProcessIsNeverHandedToAnother)
{
    std::set<uint16_t> held;
    for (int i = 0; i < 50; ++i)
        held.insert(keytest::freeUdpPort());
    // A set drops duplicates, so a size of 50 also proves that one process is not given the same
    // port twice.
    ASSERT_EQ(held.size(), 50u);
    ASSERT_EQ(held.count(0), 0u);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths, so it neither goes on with the remaining tests
    // nor runs the exit handlers inherited from the parent.
    if (child == 0) {
        ::close(pipeEnds[0]);
        for (int i = 0; i < 2000; ++i) {
            const uint16_t port = keytest::freeUdpPort();
            if (::write(pipeEnds[1], &port, sizeof port) != sizeof port)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::vector<uint16_t> theirs;
    uint16_t port = 0;
    // Reading ends when every write end is closed, which is why the parent closed its own copy
    // first. Draining the pipe before waitpid also keeps the child from blocking on a full pipe.
    while (::read(pipeEnds[0], &port, sizeof port) == sizeof port)
        theirs.push_back(port);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that failed early would have sent fewer ports, so this count also stands in for its
    // exit status.
    ASSERT_EQ(theirs.size(), 2000u);
    for (const uint16_t other : theirs) {
        EXPECT_NE(other, 0);
        EXPECT_EQ(held.count(other), 0u) << "port " << other << " handed to both processes";
    }
}

TEST(HidBackendFactory, LoopbackKeysOnlyWhenAskedFor)
{
    ::unsetenv("VARNEL_HID_UDP");
    // The temporary owner lives until the end of the statement, so the pointer from get is still
    // valid during the cast.
    EXPECT_TRUE(dynamic_cast<HidrawBackend*>(makeHidBackendFromEnvironment().get()));
    ::setenv("VARNEL_HID_UDP", "0", 1);
    // "0" must behave like an unset variable, in line with the parser's result for it.
    EXPECT_TRUE(dynamic_cast<HidrawBackend*>(makeHidBackendFromEnvironment().get()));
    ::setenv("VARNEL_HID_UDP", "1", 1);
    EXPECT_TRUE(dynamic_cast<UdpHidBackend*>(makeHidBackendFromEnvironment().get()));
    ::unsetenv("VARNEL_HID_UDP");
}
