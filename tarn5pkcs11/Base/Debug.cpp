/*
 * Appends a plain-text trace to a file, one session per enable, framed by a start and an end
 * banner that carry the same session id. The public log calls return at once while logging is off;
 * otherwise they format their text and send it through Append, which opens the file at the first
 * write and keeps the descriptor for later ones. Numbered lines share one counter and the m_line
 * buffer, and nothing here takes a lock. LOG_EnterFunc and LOG_ExitFunc bracket a traced call: the
 * first starts the timer, the second stops it and is where the file's size is checked.
 */
#include "Base/Debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kSeparator
    = "\n=====================================================================================";
// Stands in for the elapsed time when an exit finds no running timer. Cut to 32 bits in
// LOG_ExitFunc it prints as 1410065407 (9999999999 - 2 * 4294967296).
constexpr long long kTimerNotRunning = 9999999999LL;

// Wraps std::time, which takes an argument, so that it fits the Clock::now pointer.
time_t SystemNow()
{
    return std::time(nullptr);
}

// Processor time of the whole process, not wall time, so time spent blocked adds nothing. 2 s and
// 345678901 ns give 2345.
long ProcessMillis()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// localtime_r fills our own struct; localtime would share a static buffer with the rest of the
// host process.
std::tm LocalTime(time_t when)
{
    std::tm parts{};
    localtime_r(&when, &parts);
    return parts;
}

} // namespace

// The factor counts units of 1024000 bytes: 2 sets the limit to 2048000. No file is touched until
// logging is enabled.
Debug::Debug(long sizeFactor)
    : m_sizeLimit(static_cast<unsigned long>(sizeFactor) * 1024000UL)
    , m_clock{SystemNow, ProcessMillis}
{
}

Debug::~Debug()
{
    // The end banner must go out before the descriptor is closed.
    if (m_enabled) {
        PrintStartEndLogFile(false);
        m_enabled = 0;
    }
    CloseFile();
}

// Here the limit is in plain bytes, without the constructor's factor. Set the clock while no timer
// runs, or a start from one clock is subtracted from the other.
void Debug::SetClockForTest(Clock clock, unsigned long sizeLimit)
{
    m_clock = clock;
    m_sizeLimit = sizeLimit;
}

void Debug::SetEnable(unsigned char enable, const char* path)
{
    // Clearing the whole buffer and copying one byte less than its size keeps the path terminated;
    // a longer path is cut at 1023 bytes.
    std::memset(m_path, 0, sizeof m_path);
    if (enable != 0 && path != nullptr)
        std::strncpy(m_path, path, sizeof m_path - 1);
    const unsigned char wanted = enable != 0 ? 1 : 0;
    // Repeating the current state writes no banner and keeps the session id.
    if (wanted == m_enabled)
        return;
    if (wanted) {
        m_enabled = 1;
        PrintStartEndLogFile(true);
    } else {
        // m_path is already empty here, so the end banner reaches the log through the descriptor
        // that is still open. It has to come before CloseFile.
        PrintStartEndLogFile(false);
        m_enabled = 0;
        CloseFile();
    }
}

void Debug::PrintStartEndLogFile(bool start)
{
    const time_t now = m_clock.now();
    const std::tm local = LocalTime(now);
    // Only a start takes a new id, the start time in seconds; the end banner and the numbered
    // lines repeat it.
    if (start)
        m_sessionId = now;
    const std::string stars(128, '*');
    uint8_t version[4];
    GetFileVersion(version);
    std::snprintf(m_line, sizeof m_line,
        "*** Kyv Labs *** KYV PKCS11 v%d.%d.%d.%d ******************************%s %04d-%02d-%02d "
        "%02d:%02d:%02d %08X ***",
        version[0], version[1], version[2], version[3], start ? " LOG START" : "** LOG END", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(m_sessionId));
    const std::string banner = "\n" + stars + "\n" + m_line + "\n" + stars + "\n";
    Append(banner.c_str(), banner.size());
}

void Debug::CloseFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // -1 makes the next Append open the file again.
        m_fd = -1;
    }
}

void Debug::Append(const char* text, size_t length)
{
    if (m_fd < 0) {
        // The log holds labels, serials and APDU headers: private to the user, never through a link.
        m_fd = ::open(m_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The text is dropped and the next Append tries to open again.
        if (m_fd < 0)
            return;
    }
    // write may take only part of the text, so the rest is sent in further rounds. An error drops
    // what remains.
    while (length > 0) {
        const ssize_t written = ::write(m_fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void Debug::Append(const char* text)
{
    Append(text, std::strlen(text));
}

void Debug::NumberedLine(const char* message)
{
    const int n = std::snprintf(m_line, sizeof m_line, "\n%08X:%08lX: %s", static_cast<unsigned>(m_sessionId),
        static_cast<unsigned long>(m_lineCounter++), message);
    // snprintf returns the length the full text would have had. A message too long for m_line is
    // cut to 2047 characters, and the clamp keeps Append inside the buffer.
    if (n > 0)
        Append(m_line, std::min(static_cast<size_t>(n), sizeof m_line - 1));
}

void Debug::LOG_EnterFunc(const char* text)
{
    if (!m_enabled)
        return;
    // A nested enter leaves the running timer alone, so the time counts from the outermost one.
    // The first exit stops it, and an outer exit after that finds no timer.
    if (!m_timerRunning) {
        m_timerStart = m_clock.processorMillis();
        m_timerRunning = true;
    }
    Append(kSeparator);
    NumberedLine(text);
}

void Debug::LOG_ExitFunc(const char* text, unsigned long code)
{
    if (!m_enabled)
        return;
    LOG(text, code);
    long long elapsed = kTimerNotRunning;
    if (m_timerRunning) {
        elapsed = m_clock.processorMillis() - m_timerStart;
        m_timerRunning = false;
    }
    char line[128];
    // LOG has just ended its line with a newline, so this one needs none in front. The text fits
    // the 128 bytes even with the widest counter.
    const int n
        = std::snprintf(line, sizeof line, "%08X:%08lX: Elapsed Time: [%d ms]", static_cast<unsigned>(m_sessionId),
            static_cast<unsigned long>(m_lineCounter++), static_cast<int>(static_cast<uint32_t>(elapsed)));
    Append(line, static_cast<size_t>(n));
    Append(kSeparator);
    Append("\n\n");
    CheckSizeAndRollOver();
}

void Debug::LOG(const char* text)
{
    if (!m_enabled)
        return;
    NumberedLine(text);
}

void Debug::LOG(const char* text, const char* value)
{
    if (!m_enabled)
        return;
    const std::string message = std::string(text) + value + "\n";
    NumberedLine(message.c_str());
}

void Debug::LOG(const char* text, unsigned long value)
{
    LOG(text, value, "%08X");
}

// The format must take exactly one unsigned int. The value is cut to 32 bits first, and the
// formatted text to 63 characters.
void Debug::LOG(const char* text, unsigned long value, const char* format)
{
    if (!m_enabled)
        return;
    char formatted[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(formatted, sizeof formatted, format, static_cast<unsigned>(value));
#pragma GCC diagnostic pop
    const std::string message = std::string(text) + formatted + "\n";
    NumberedLine(message.c_str());
}

void Debug::HexLine(const char* text, const uint8_t* bytes, size_t length, size_t shown)
{
    NumberedLine(text);
    std::string row = "\t";
    // Two hex digits, a blank and the terminator fill the four bytes exactly.
    char entry[4];
    for (size_t i = 0; i < length; ++i) {
        if (i < shown) {
            std::snprintf(entry, sizeof entry, "%02X ", bytes[i]);
            row += entry;
        } else {
            // Hidden bytes still take a place each, so the log tells the length: 7 bytes with 5
            // shown end in "XX XX".
            row += "XX ";
        }
    }
    row += "\n";
    Append(row.c_str(), row.size());
}

void Debug::LOGArrayHex(const char* text, const uint8_t* bytes, size_t length)
{
    if (!m_enabled)
        return;
    HexLine(text, bytes, length, length);
}

void Debug::LOGArrayHexXX(const char* text, const uint8_t* bytes, size_t length)
{
    if (!m_enabled)
        return;
    // Only the first five bytes are readable, whereas LOGArrayHexXXAscii hides them all.
    HexLine(text, bytes, length, 5);
}

void Debug::HexRows(const uint8_t* bytes, size_t length, bool hidden)
{
    std::string hex;
    std::string chars;
    auto writeRow = [&] {
        const std::string row = "\t" + hex + "\t" + chars + "\n";
        Append(row.c_str(), row.size());
        hex.clear();
        chars.clear();
    };
    char entry[4];
    for (size_t i = 0; i < length; ++i) {
        // Also true at index 0, so a row without bytes comes first. 20 bytes give that row, one of
        // 16 and one of 4 filled up with 12 blanks and dots.
        if (i % 16 == 0)
            writeRow();
        if (hidden) {
            hex += " XX";
            chars += '.';
        } else {
            std::snprintf(entry, sizeof entry, "%02X ", bytes[i]);
            hex += entry;
            // 0x20 to 0x7F go out as they are; the rest become dots, which keeps newlines in the
            // data from breaking the row.
            chars += (bytes[i] < 0x20 || bytes[i] >= 0x80) ? '.' : static_cast<char>(bytes[i]);
        }
    }
    // chars holds one character per byte of the row, so its size tells how many columns are
    // missing. With no bytes at all this makes a row of 16 dots.
    while (chars.size() < 16) {
        hex += "   ";
        chars += '.';
    }
    writeRow();
}

void Debug::LOGArrayHexAscii(const char* text, const uint8_t* bytes, size_t length)
{
    if (!m_enabled)
        return;
    NumberedLine(text);
    Append("\t");
    HexRows(bytes, length, false);
}

void Debug::LOGArrayHexXXAscii(const char* text, const uint8_t* bytes, size_t length)
{
    if (!m_enabled)
        return;
    NumberedLine(text);
    Append("\t");
    HexRows(bytes, length, true);
}

// Bit 0 of the mask hides both directions beyond five bytes, bit 1 the response alone: 1 cuts
// both, 2 only the response, 0 neither. Five bytes leave the command's header readable but not its
// data.
void Debug::LOGApdu(const char* text, long result, long reader, const uint8_t* command, size_t commandLength,
    const uint8_t* response, size_t responseLength, unsigned char mask)
{
    if (!m_enabled)
        return;
    NumberedLine(text);
    char line[96];
    const int n = std::snprintf(line, sizeof line, " Res: %lx hRdr: %lx\n", static_cast<unsigned long>(result),
        static_cast<unsigned long>(reader));
    Append(line, static_cast<size_t>(n));
    HexLine("Send:", command, commandLength, (mask & 1) ? 5 : commandLength);
    // A failed exchange logs no response, so the response arguments are not read then.
    if (result == 0)
        HexLine("Recv:", response, responseLength, (mask & 3) ? 5 : responseLength);
}

void Debug::GetFileVersion(uint8_t* version)
{
    if (version == nullptr)
        return;
    // The caller's array must hold four bytes.
    version[0] = 1;
    version[1] = 0;
    version[2] = 0;
    version[3] = 0;
}

void Debug::CheckSizeAndRollOver()
{
    struct stat info { };
    if (::lstat(m_path, &info) != 0) {
        // The file went away under us: log on into a fresh one.
        CloseFile();
        // Writing nothing still opens the path, and O_CREAT makes the file.
        Append("", 0);
        return;
    }
    if (static_cast<unsigned long>(info.st_size) < m_sizeLimit)
        return;
    // Closed before the copy; the next Append reopens the emptied log.
    CloseFile();
    const std::string path = m_path;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Cut at the last dot of the file name only, so a dotted directory keeps the rolled file beside the log.
    const std::string stem
        = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
    const std::tm local = LocalTime(m_clock.now());
    char suffix[64];
    // The stamp has a resolution of one second, so a second roll within the same second replaces
    // the first copy. "dir/key.log" becomes "dir/key - <date> - <time>.LOG".
    std::snprintf(suffix, sizeof suffix, " - %04d%02d%02d - %02d%02d%02d.LOG", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The error_code overloads report failure here instead of throwing into the caller.
    std::error_code ignored;
    std::filesystem::copy_file(path, stem + suffix, std::filesystem::copy_options::overwrite_existing, ignored);
    // A log that cannot be emptied goes on growing; logging never fails the caller.
    std::filesystem::resize_file(path, 0, ignored);
}
