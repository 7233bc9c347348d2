#pragma once

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class Debug;
struct CTokenInfo;

// The eleven SCard calls the library makes, behind one table so a fake service can stand in for
// what a real reader cannot do (130 readers, a service that goes away).
struct SCardApi {
    LONG (*EstablishContext)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
    LONG (*ReleaseContext)(SCARDCONTEXT);
    LONG (*IsValidContext)(SCARDCONTEXT);
    LONG (*ListReaders)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
    LONG (*GetStatusChange)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
    LONG (*Connect)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
    LONG (*Reconnect)(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD);
    LONG (*Disconnect)(SCARDHANDLE, DWORD);
    LONG (*BeginTransaction)(SCARDHANDLE);
    LONG (*EndTransaction)(SCARDHANDLE, DWORD);
    LONG (*Transmit)(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*, LPBYTE, LPDWORD);

    static const SCardApi& System();
};

// The library's only door to readers: the PC/SC context, the reader table, one working and one
// removal-detection connection per reader, and the sending of every command APDU.
class Pcsc {
public:
    static constexpr size_t kMaxReaders = 128;
    static constexpr size_t kMaxCommand = 260;
    static constexpr size_t kMaxAnswer = 258;

    // Transmit results besides 0 (sent and answered) and the re-transmission reasons 1 to 4.
    static constexpr int kTransmitFailed = 5;

    explicit Pcsc(Debug* debugLog, const SCardApi* api = &SCardApi::System());
    ~Pcsc();

    Pcsc(const Pcsc&) = delete;
    Pcsc& operator=(const Pcsc&) = delete;

    int EstablishContext();
    // A repeated C_Initialize: a new context only when the current one no longer works.
    void EnsureContext();
    bool IsCardContextValid();
    bool IsCardHandleValid(SCARDHANDLE handle);
    void ListReaders();
    int IsCardPresent(unsigned long readerIndex);
    // The reader's card events (insertions and removals, as the service counts them) in *events;
    // kCardIn, kCardOut, or kCardUnknown when the service cannot tell.
    static constexpr int kCardIn = 1;
    static constexpr int kCardOut = 0;
    static constexpr int kCardUnknown = -1;
    int CardEvents(unsigned long readerIndex, uint32_t* events);
    int Connect(unsigned long readerIndex);
    int Reconnect(unsigned long readerIndex, SCARDHANDLE handle, DWORD initialization);
    int ResetCard(unsigned long readerIndex, SCARDHANDLE handle);
    int Disconnect(SCARDHANDLE handle);
    // Hands the reader's working connection to the caller, who alone releases it from then on.
    SCARDHANDLE TakeWorkingHandle(unsigned long readerIndex);
    // logFlags: bit 0 the command carries a secret, bit 1 the answer does (both masked in the log),
    // bit 2 the answer is masked in the log only.
    int Transmit(const uint8_t* command, size_t commandLength, uint8_t* answer, size_t* answerLength, CTokenInfo* slot,
        SCARDHANDLE handle, unsigned char logFlags);
    int IsRetransmitRequired(uint8_t instruction) const;

    // Transactions of the factory.
    LONG BeginTransaction(SCARDHANDLE handle);
    LONG EndTransaction(SCARDHANDLE handle);
    // Releases a connection; when it is the reader's working one, the reader no longer has one.
    LONG DisconnectCard(SCARDHANDLE handle);

    // How often, in this process, a card was seen leaving its reader during a command: a call
    // compares it before and after to know that its card went.
    static unsigned long CardDepartures();

    unsigned long NumReaders() const { return m_numReaders; }
    const char* ReaderName(unsigned long readerIndex) const;
    SCARDHANDLE CardHandle(unsigned long readerIndex) const;
    SCARDCONTEXT Context() const { return m_context; }
    long LastResult() const { return m_lastResult; }
    uint16_t LastStatusWord() const { return m_lastStatusWord; }
    void SetLastStatusWord(uint16_t sw) { m_lastStatusWord = sw; }

private:
    static bool IsServiceLoss(LONG result);
    bool Reestablish(const char* failureText);
    // Every reader's state; the context is re-established once when the service was lost.
    LONG QueryReaderStates();
    LONG ConnectReader(unsigned long readerIndex, SCARDHANDLE* handle);
    void ReplaceWorkingHandle(unsigned long readerIndex, SCARDHANDLE fresh);
    void SetProtocol(unsigned long readerIndex, DWORD protocol);

    Debug* m_debug;
    const SCardApi* m_api;
    SCARDCONTEXT m_context = 0;
    SCARD_READERSTATE m_readerStates[kMaxReaders] = {};
    SCARDHANDLE m_hCard[kMaxReaders] = {};
    SCARD_IO_REQUEST m_protocolHeader[kMaxReaders] = {};
    DWORD m_activeProtocol = 0;
    std::vector<char> m_readerNames;
    long m_lastResult = 0;
    unsigned long m_numReaders = 0;
    uint16_t m_lastStatusWord = 0;
};
