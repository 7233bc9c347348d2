#pragma once

#include "Card/TarnFactory.h"

#include <cstddef>
#include <cstdint>

class CPinCache;

// The card command layer of the TARN5 card operating system: ISO 7816-4 file, PIN and security
// environment commands, the class-80 vendor commands, and the repair of a reset card, a lost
// current directory or a lost PIN verification. Only Tarn5Lyx and Tarn5LyxFips are ever built.
class Tarn5 : public TarnFactory {
public:
    // File control parameters as CREATE FILE takes them and SELECT returns them.
    struct FileInfoType {
        uint8_t fdb = 0;
        uint8_t dcb = 0;
        uint8_t fid[2] = {};
        uint8_t size[2] = {};
        uint8_t sfi = 0;
        uint8_t lcsi = 0;
        uint8_t sacLength = 0;
        uint8_t sac[8] = {};
        uint8_t expandedSacLength = 0;
        uint8_t expandedSac[64] = {};
        uint8_t seFid[2] = {};
        uint8_t nameLength = 0;
        uint8_t name[16] = {};
    };
    // 112 bytes of data objects at most (8 compact, 64 expanded attribute bytes, a 16-byte name) after 62 L.
    static constexpr size_t kMaxFcp = 2 + 112;

    // Log flags of a command (see Pcsc::Transmit).
    static constexpr unsigned char kSecretCommand = 1;
    static constexpr unsigned char kSecretAnswer = 2;
    // The answer is masked in the log only; unlike kSecretAnswer it does not change the repair path.
    static constexpr unsigned char kSecretAnswerInLog = 4;

    Tarn5(uint16_t version);
    virtual ~Tarn5() = default;

    // Operations a card variant may override (the FIPS card secures its PIN and key commands).
    virtual int VerifyPin(uint8_t reference, const uint8_t* pin, size_t length);
    virtual int VerifyPin(uint8_t reference, CPinCache* cache, size_t length);
    virtual int EnableClearCardCommand(uint8_t enable);
    virtual int ClearCard();
    virtual int GenerateRsaKeyPair(unsigned long modulusBits, const uint8_t* exponent);
    virtual int SM_VerifyPin(uint8_t reference, const uint8_t* pin, size_t length);
    virtual int SM_ChangeCode(
        uint8_t reference, const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength);
    virtual int SM_WriteRecord(uint8_t record, size_t length, const uint8_t* data, unsigned char logFlags);
    virtual int SM_PutKey(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data, int chaining);
    virtual int SM_PutKey(uint16_t offset, size_t length, const uint8_t* data, int chaining);
    virtual int SM_GetKey(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer);
    virtual int SM_GetKey(uint16_t offset, size_t length, uint8_t* answer);
    virtual int GetSerialNumber(uint8_t* output, size_t* outputLength) = 0;
    virtual int GetFreeMemory(uint8_t* output) = 0;
    virtual int GenerateEccKeyPair(uint8_t reference) = 0;

    // Plain commands.
    int SelectFile(const uint8_t* fid, FileInfoType* info);
    // Reads, like every read below, exactly the length asked for: a shorter answer is a failure.
    int GetResponse(size_t length, uint8_t* answer, unsigned char logFlags);
    int CreateFile(const FileInfoType& info);
    int ActivateFile(const uint8_t* fid);
    int DeleteFile(const uint8_t* fid, size_t length);
    int ReadBinary(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer);
    int ReadBinary(uint16_t offset, size_t length, uint8_t* answer);
    int WriteBinary(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data);
    int WriteBinary(uint16_t offset, size_t length, const uint8_t* data);
    int ReadRecord(uint8_t record, size_t length, uint8_t* answer);
    int WriteRecord(uint8_t record, size_t length, const uint8_t* data, unsigned char logFlags);
    int ChangeCode(uint8_t reference, const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength);
    int MutualAuthentication(uint8_t reference, const uint8_t* first, const uint8_t* second, size_t blockLength);
    int GetChallenge(size_t length, uint8_t* answer);
    // template = P2, Lc and the data of MSE SET.
    int SetSecurityEnvironment(const uint8_t* tmpl);
    int Encrypt(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength, int chaining);
    int Decrypt(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength, int chaining);
    int ComputeDigitalSignature(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength);
    int VerifyDigitalSignature(const uint8_t* tmpl, const uint8_t* data, size_t length, int chaining);
    int ComputeHash(const uint8_t* tmpl, const uint8_t* data, size_t length, size_t* answerLength, int chaining);
    int GetKey(uint8_t p1, uint8_t p2, size_t length, uint8_t* answer);
    int GetKey(uint16_t offset, size_t length, uint8_t* answer);
    int PutKey(uint8_t p1, uint8_t p2, size_t length, const uint8_t* data, int chaining);
    int PutKey(uint16_t offset, size_t length, const uint8_t* data, int chaining);
    int GetCardOSVersion(uint8_t* output);
    int SetOperationMode(uint8_t mode);
    uint8_t GetOperationMode();
    void SelectFileError();
    void ClearMseTemplateInSystemMemory() { SelectFileError(); }
    int RunAPDU(const uint8_t* command, size_t length);

    static size_t BuildFcp(const FileInfoType& info, uint8_t* output);
    // Reads the data objects after 62 L; unknown tags are skipped, overlong values cut to their field.
    static void GetFileInfo(FileInfoType* info, const uint8_t* fcp, size_t length);

    // Sends with the repair path: 0 sent (after a repair, sent again), 1 repaired but not sent again
    // (answer-secret and secured commands), 5 failure.
    int SendApdu(const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength, unsigned char logFlags);
    int ReselectFile4100(bool force);
    // Verifies the slot's cached user PIN again when the user is logged in (the card forgot it in a
    // reset); a PIN the card refuses ends the login. 1 when nothing was needed.
    int RestoreLogin();

    void Attach(Pcsc* pcsc, SCARDHANDLE handle, Debug* debug, CTokenInfo* slot);
    uint16_t Version() const { return m_version; }
    uint16_t LastStatusWord() const;
    // The key of secure messaging (no value) or a key of the token classes (8-byte value),
    // diversified from the card's serial number.
    int GenerateDiversifiedKey(const uint8_t* value, uint8_t* output);
    // Power-cycles the card of this object's reader (the initialisation's reset).
    int ResetCard();
    // A line of the debug log (the token classes log through their card object).
    void Log(const char* text) const;
    void LogHex(const char* text, const uint8_t* bytes, size_t length) const;
    bool PairwiseCheckPassed() const { return m_pairwiseCheck != 0; }
    // Runs an operation whose data goes to the card as one command chain (from its security
    // environment on). When a repair part-way restored the card's security state, the card lost
    // the blocks before it with that state: the whole operation runs once more.
    template <typename Operation> int RunChain(Operation operation)
    {
        m_chainBroken = false;
        int result = operation();
        if (!result && m_chainBroken) {
            m_chainBroken = false;
            result = operation();
        }
        return result;
    }
    // Commands so far that could not be sent or were answered short: a failure of the device,
    // unlike a refusal by the card.
    unsigned DeviceFaults() const { return m_deviceFaults; }

protected:
    // A short answer leaves no bytes of an earlier one behind it.
    static void ClearUnanswered(uint8_t* answer, size_t asked, size_t answered);
    int ResendApdu(int reason, const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength,
        unsigned char logFlags);
    int SendPinCommand(const uint8_t* command, size_t length);
    int VerifyCachedUserPin();
    int SimpleCommand(const char* name, const uint8_t* command, size_t length, uint8_t* answer, size_t* answerLength,
        unsigned char logFlags);
    // A command answered 9000 with exactly the asked bytes of data.
    int ReadCommand(
        const char* name, const uint8_t* command, size_t length, uint8_t* answer, size_t asked, unsigned char logFlags);
    int WholeAnswer(const char* name, uint8_t* answer, size_t asked, size_t answered);
    int SecurityOperation(const char* name, const uint8_t* tmpl, uint8_t cla, uint8_t p1, uint8_t p2,
        const uint8_t* data, size_t length, unsigned char logFlags, size_t* answerLength);
    int LogSendError(const char* name);
    int LogStatusError(const char* name);
    static int PinResult(uint16_t sw);
    // Values of private data objects (files 66nn) never reach the log in clear.
    bool PrivateObjectFileSelected() const { return m_selectedFid[0] == 0x66; }

    uint16_t m_version;
    uint8_t m_iv[16] = {};
    uint8_t m_pairwiseCheck = 0;
    bool m_inRepair = false;
    unsigned m_deviceFaults = 0;
    bool m_chainOpen = false; // a chained block was accepted and its chain goes on
    bool m_chainBroken = false; // a chain lost its earlier blocks to a repair
    uint8_t m_selectedFid[2] = {};
};
