#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// The library's optional plain-text trace. Off after load; switched only through C_KYV_SetDebugEnable.
// Every write is a silent no-op while logging is off or the file cannot be opened.
class Debug {
public:
    explicit Debug(long sizeFactor);
    ~Debug();

    Debug(const Debug&) = delete;
    Debug& operator=(const Debug&) = delete;

    void SetEnable(unsigned char enable, const char* path);
    bool IsEnabled() const { return m_enabled != 0; }

    void LOG_EnterFunc(const char* text);
    void LOG_ExitFunc(const char* text, unsigned long code);
    void LOG(const char* text);
    void LOG(const char* text, const char* value);
    void LOG(const char* text, unsigned long value);
    void LOG(const char* text, unsigned long value, const char* format);
    void LOGArrayHex(const char* text, const uint8_t* bytes, size_t length);
    void LOGArrayHexXX(const char* text, const uint8_t* bytes, size_t length);
    void LOGArrayHexAscii(const char* text, const uint8_t* bytes, size_t length);
    void LOGArrayHexXXAscii(const char* text, const uint8_t* bytes, size_t length);
    void LOGApdu(const char* text, long result, long reader, const uint8_t* command, size_t commandLength,
        const uint8_t* response, size_t responseLength, unsigned char mask);

    // The library's file version, four numbers, as the start banner of the log shows it.
    static void GetFileVersion(uint8_t* version);

    // Test seam: wall clock, processor-time source (milliseconds) and size limit.
    struct Clock {
        time_t (*now)();
        long (*processorMillis)();
    };
    void SetClockForTest(Clock clock, unsigned long sizeLimit);

private:
    void PrintStartEndLogFile(bool start);
    void NumberedLine(const char* message);
    void Append(const char* text, size_t length);
    void Append(const char* text);
    void CloseFile();
    void CheckSizeAndRollOver();
    void HexRows(const uint8_t* bytes, size_t length, bool hidden);
    void HexLine(const char* text, const uint8_t* bytes, size_t length, size_t shown);

    char m_path[1024] = {};
    char m_line[2048] = {};
    unsigned char m_enabled = 0;
    unsigned long m_sizeLimit;
    time_t m_sessionId = 0;
    uint64_t m_lineCounter = 0;
    bool m_timerRunning = false;
    long m_timerStart = 0;
    int m_fd = -1;
    Clock m_clock;
};
