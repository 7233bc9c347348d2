#pragma once

#include "CardFiles.h"
#include "VpcdLink.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

// Settings of a simulated card, from the command line.
struct Tarn5Settings {
    // What the version probe 80 14 05 00 00 answers: 95C0, 9540, 9520, 9530 (= 9520, then 9000 to
    // the second probe) or any other status word for a card that does not know the probe.
    uint16_t version = 0x95C0;
    // Strict: the user PIN's verification is lost when the current DF changes away from its DF.
    bool strictSecurityStatus = false;
    std::string tracePath;
    std::string controlPath;
    // The ATR presented instead of the card's own (a reader test's other card types).
    std::vector<uint8_t> atr;
};

// A TARN5 LYX card as the card side of a vpcd reader: file system, PIN objects, vendor queries,
// keys and cryptography (key files with their pair-wise check, key generation, security
// environments and PSO), GET RESPONSE for pending data, an APDU trace (secrets masked) and fault
// injection.
class Tarn5Card : public VirtualCard {
public:
    Tarn5Card(CardImage image, Tarn5Settings settings);
    ~Tarn5Card() override;

    std::vector<uint8_t> atr() override;
    void powerOn() override { ResetVolatileState(); }
    void powerOff() override { ResetVolatileState(); }
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& apdu) override;

    // Set when a "remove-at" control asked the card to leave the reader instead of answering.
    bool RemovalRequested() const { return m_removeNow; }
    void ClearRemovalRequest() { m_removeNow = false; }
    // Called when the card must leave the reader (the link closes its socket).
    std::function<void()> onRemove;

private:
    struct Fault {
        uint8_t pattern[4];
        uint8_t mask[4];
        uint16_t sw;
        int skip; // matching commands still to let through first
    };
    struct Apdu {
        uint8_t cla, ins, p1, p2;
        Bytes data;
        size_t le; // 0 when absent
        bool hasData;
    };

    void ResetVolatileState();
    void ApplyControlFile();
    void ApplyControl(const std::string& line);
    // The file system as text, one line per file and per non-empty record, for tests to compare.
    void Dump(const std::string& path) const;
    Bytes Execute(const Bytes& raw);
    Bytes Dispatch(const Apdu& apdu);
    void Trace(char direction, const Bytes& bytes, size_t shown);

    Bytes Vendor(const Apdu& apdu);
    Bytes Select(const Apdu& apdu);
    Bytes GetResponse(const Apdu& apdu);
    Bytes ReadBinary(const Apdu& apdu);
    Bytes UpdateBinary(const Apdu& apdu);
    Bytes ReadRecord(const Apdu& apdu);
    Bytes UpdateRecord(const Apdu& apdu);
    Bytes Verify(const Apdu& apdu);
    Bytes ChangeReferenceData(const Apdu& apdu);
    Bytes CreateFile(const Apdu& apdu);
    Bytes ActivateFile(const Apdu& apdu);
    Bytes DeleteFile(const Apdu& apdu);
    Bytes GetChallenge(const Apdu& apdu);
    Bytes Secured(const Apdu& apdu);
    Bytes MutualAuthenticate(const Apdu& apdu);
    uint8_t SmKeyReference() const;
    Bytes* KeyRecord(uint8_t id) const;
    Bytes PutKey(const Apdu& apdu);
    Bytes GetKey(const Apdu& apdu);
    // Keys and cryptography: security environment, PSO, key generation and the pair-wise check.
    struct SeTemplate {
        uint8_t algorithm = 0;
        uint16_t keyFile = 0; // 81: a key file of the current DF
        int keyId = -1; // 83: a secret key of 6401
        Bytes iv;
        uint8_t usage = 0;
    };
    Bytes ManageSecurityEnvironment(const Apdu& apdu);
    bool FindTemplate(uint8_t tag, uint8_t usage, SeTemplate* out) const;
    Bytes SecurityOperation(const Apdu& apdu);
    Bytes Encipher(const Apdu& apdu, bool encrypt);
    Bytes SymmetricBlock(const SeTemplate& se, const Apdu& apdu, bool encrypt);
    Bytes ComputeSignature(const Bytes& data);
    Bytes VerifySignature(const Bytes& data);
    Bytes GenerateKeyPair(const Apdu& apdu);
    CardFile* KeyFile(uint16_t fid) const;
    bool PairMatches(const CardFile* written) const;
    bool UserVerified() const { return m_verified.count(0x81) != 0; }
    Bytes ClearCard();

    CardFile* FindForSelect(uint16_t fid) const;
    CardFile* PinFile(uint8_t reference) const;
    bool PinCommandAllowed(const CardFile* file) const;
    bool Allowed(const CardFile* file, int conditionIndex) const;
    bool SeConditionHolds(const CardFile* df, uint8_t number) const;
    // The MF's security environment 1, which holds the wipe's condition, is written.
    bool SoEnvironmentSet() const;
    Bytes WithPending(Bytes data);
    void SetCurrentDf(CardFile* df);

    CardImage m_image;
    Tarn5Settings m_settings;
    std::FILE* m_trace = nullptr;
    CardFile* m_currentDf = nullptr;
    CardFile* m_currentEf = nullptr;
    std::set<uint8_t> m_verified;
    std::set<uint8_t> m_authenticated; // key references after a successful mutual authentication
    uint8_t m_smKeyRef = 0; // while a secured command runs: the key it came under
    bool m_corruptNextMac = false;
    bool m_corruptNextAuthAnswer = false;
    uint16_t m_nextInnerStatus = 0;
    Bytes m_pending;
    Bytes m_challenge;
    std::map<std::pair<uint8_t, uint8_t>, Bytes> m_mseTemplates; // by tag and usage
    Bytes m_chained; // the data of a chained PSO so far
    uint16_t m_chainedOperation = 0; // its P1-P2
    Bytes m_cipherIv; // the chaining value of a symmetric operation
    int m_shortModuli = 0; // generations left whose modulus comes out one bit short
    std::vector<Fault> m_faults;
    size_t m_commands = 0; // every command received, answered or not
    size_t m_writes = 0; // the commands among them that write to the card
    long m_removeCountdown = -1;
    int m_removeAtIns = -1; // the instruction that remove-at counts; any when negative
    int m_removeAfterIns = -1;
    bool m_removeNow = false;
};
