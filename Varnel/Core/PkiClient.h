#pragma once

#include "Core/CertificateInfo.h"
#include "Core/KeyImportManager.h"
#include "Platform/SecretBytes.h"

#include <KyvPkcs11.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class PcscMonitor;

// The PKI client's error kinds; the client keeps the last one. alreadyInitialized, parameterError,
// noSlots and initFailed are for callers; the client itself sets none of them.
enum class KyvPkiError : uint8_t {
    none,
    libraryNotFound,
    alreadyInitialized,
    deviceNotFound,
    parameterError,
    commandFailed,
    pinIncorrect,
    pinLocked,
    noSlots,
    initFailed,
    pinLength, // the token refused the PIN's length
};

// A slot whose token has a readable serial number.
struct PSlot {
    CK_SLOT_ID slotId = 0;
    QString serialNumber;
    bool operator==(const PSlot&) const = default;
};

// A certificate object of the token: its CKA_ID and its certificate.
struct CertInfo {
    Bytes ckaId;
    std::shared_ptr<const Certificate> certificate;
};

// What the view model needs of the PKI client: the token library's life, slots and token
// information, one session with its login, the PIN and label commands, token initialisation and
// the certificate objects. The PKI layer implements it; NoTokenPkiClient stands in for no library.
// Every operation but the three accessors takes the process-wide reader lock, so it runs on the
// work queue, never on the main thread.
class PkiClient {
public:
    virtual ~PkiClient() = default;

    virtual bool loaded() const = 0;
    virtual KyvPkiError lastError() const = 0;

    // The reader monitor whose reader table the client reads; set once, on the main thread.
    virtual void setPcscMonitor(PcscMonitor* monitor) = 0;

    // Unloads the token library and loads it again, so that its slots follow the readers. Work
    // queue.
    virtual void reloadLibrary() = 0;

    // The slots whose token has a readable serial number; empty when the library is not loaded.
    // Work queue.
    virtual std::vector<PSlot> refreshSlots() = 0;

    // Drops the slots' remembered serial numbers, so that the next refreshSlots reads them again:
    // a card swapped in the same reader keeps its slot. Work queue.
    virtual void forgetSlots() = 0;

    // The token information of a slot, or none when the slot holds no readable token. Holds the
    // process-wide reader lock for the call: call it on the work queue, never on the main thread.
    virtual std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID slot) = 0;

    // The open session, 0 when none.
    virtual CK_SESSION_HANDLE session() const = 0;
    // A read-write session on the slot, up to three attempts; the last error follows the last one.
    virtual bool openSession(CK_SLOT_ID slot) = 0;
    // C_CloseSession of the open session, if any; the session is 0 afterwards.
    virtual void closeSession() = 0;
    // Logs in on the open session and remembers the PIN sealed; a failure forgets the login.
    virtual bool login(CK_SLOT_ID slot, const SecretBytes& pin, CK_USER_TYPE userType) = 0;
    // Logs in again with the remembered PIN.
    virtual bool relogin() = 0;
    // A login is remembered for relogin (a failed login, the card's refusal of the remembered PIN
    // included, forgets it).
    virtual bool remembersLogin() const = 0;
    virtual void logout(bool keepLoginInfo) = 0;
    // Forgets a remembered security-officer login; a user login stays.
    virtual void forgetSoLogin() = 0;
    virtual bool setPin(const SecretBytes& oldPin, const SecretBytes& newPin) = 0;
    virtual bool unblockUserPin(const SecretBytes& soPin, const SecretBytes& newUserPin) = 0;
    virtual bool setTokenLabel(const QString& label) = 0;
    // The label followed by "_" and the token's serial number, or the bare label when the serial
    // cannot be read.
    virtual QString labelWithSerialNumber(CK_SLOT_ID slot, const QString& label) = 0;
    // C_KYV_InitToken with flags 0; the last error follows its return value.
    virtual CK_RV initToken(CK_SLOT_ID slot, CK_KYV_TOKEN_INFO& record) = 0;

    // Objects of the open session.
    virtual std::vector<CertInfo> listCertificates() = 0;
    virtual bool deleteObjects(const Bytes& ckaId) = 0;
    // The key sets of a PKCS #12 file; a wrong password is pinIncorrect.
    virtual std::vector<KeyDerBytes> importFromFile(const QString& path, const SecretBytes& password) = 0;
    // A certificate file (DER or PEM) as one set without keys; commandFailed when it is none.
    virtual std::vector<KeyDerBytes> readCertificateFile(const QString& path) = 0;
    // Creates the objects of each set (the keys only when the set has them) that the token does
    // not hold yet; hands back the certificates of the sets whole on the token. Needs a login.
    virtual std::vector<CertInfo> importKeyAndCertificate(const std::vector<KeyDerBytes>& sets) = 0;
};

// No token library, so no token anywhere; test doubles override what they need. Not the PKI client.
class NoTokenPkiClient : public PkiClient {
public:
    bool loaded() const override { return false; }
    KyvPkiError lastError() const override { return KyvPkiError::libraryNotFound; }
    void setPcscMonitor(PcscMonitor*) override { }
    void reloadLibrary() override { }
    std::vector<PSlot> refreshSlots() override { return {}; }
    void forgetSlots() override { }
    std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID) override { return std::nullopt; }
    CK_SESSION_HANDLE session() const override { return 0; }
    bool openSession(CK_SLOT_ID) override { return false; }
    void closeSession() override { }
    bool login(CK_SLOT_ID, const SecretBytes&, CK_USER_TYPE) override { return false; }
    bool relogin() override { return false; }
    bool remembersLogin() const override { return false; }
    void logout(bool) override { }
    void forgetSoLogin() override { }
    bool setPin(const SecretBytes&, const SecretBytes&) override { return false; }
    bool unblockUserPin(const SecretBytes&, const SecretBytes&) override { return false; }
    bool setTokenLabel(const QString&) override { return false; }
    QString labelWithSerialNumber(CK_SLOT_ID, const QString& label) override { return label; }
    CK_RV initToken(CK_SLOT_ID, CK_KYV_TOKEN_INFO&) override { return CKR_GENERAL_ERROR; }
    std::vector<CertInfo> listCertificates() override { return {}; }
    bool deleteObjects(const Bytes&) override { return false; }
    std::vector<KeyDerBytes> importFromFile(const QString&, const SecretBytes&) override { return {}; }
    std::vector<KeyDerBytes> readCertificateFile(const QString&) override { return {}; }
    std::vector<CertInfo> importKeyAndCertificate(const std::vector<KeyDerBytes>&) override { return {}; }
};
