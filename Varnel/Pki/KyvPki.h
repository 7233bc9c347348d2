#pragma once

#include "Core/CertificateInfo.h"
#include "Core/KeyImportManager.h"
#include "Core/PkiClient.h"
#include "Pki/DataProtectionHelper.h"
#include "Pki/Pkcs11Template.h"
#include "Pki/TokenLibrary.h"
#include "Platform/SecretBytes.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What is remembered of the last successful login: the token by slot and serial number, and the
// PIN in sealed form only.
struct LoginInfo {
    static constexpr CK_SLOT_ID kNoSlot = ~CK_SLOT_ID(0);
    CK_SLOT_ID slotId = kNoSlot;
    QString serialNumber;
    QString encryptedPin;
    CK_USER_TYPE userType = CKU_USER;
};

// The error kind of a token library answer: success and "already logged in" are none.
KyvPkiError kyvPkiErrorFor(CK_RV rv);

// The application's one client of the token library: the library's life in the process, the
// slots that hold a token with a serial number, one session, the login with its sealed PIN, the
// PIN commands and the token label. Every operation that reaches the library holds the
// process-wide reader lock, so it runs on the work queue; the constructor runs on the main thread.
class KyvPki final : public PkiClient {
public:
    explicit KyvPki(const std::string& module = TokenLibrary::kModuleName,
        DataProtectionHelper& protector = DataProtectionHelper::shared());
    // On functions already bound (null: none), e.g. a stand-in library that answers as scripted.
    KyvPki(std::shared_ptr<const TokenLibrary> library, DataProtectionHelper& protector);
    ~KyvPki() override;
    KyvPki(const KyvPki&) = delete;
    KyvPki& operator=(const KyvPki&) = delete;

    bool loaded() const override { return m_loaded; }
    KyvPkiError lastError() const override { return m_lastError; }
    void setPcscMonitor(PcscMonitor* monitor) override { m_pcscMonitor = monitor; }
    void reloadLibrary() override;
    std::vector<PSlot> refreshSlots() override;
    void forgetSlots() override;
    std::optional<CK_TOKEN_INFO> getTokenInfo(CK_SLOT_ID slot) override;

    KyvPkiError mapReturnValue(CK_RV rv);
    bool relogin() override;
    bool remembersLogin() const override { return m_loginInfo.slotId != LoginInfo::kNoSlot; }
    bool login(CK_SLOT_ID slot, const SecretBytes& pin, CK_USER_TYPE userType) override;
    void logout(bool keepLoginInfo) override;
    void forgetSoLogin() override;
    bool openSession(CK_SLOT_ID slot) override;
    void closeSession() override;
    bool setPin(const SecretBytes& oldPin, const SecretBytes& newPin) override;
    bool unblockUserPin(const SecretBytes& soPin, const SecretBytes& newUserPin) override;
    // readSerialNumber and getSlotList expect the caller to hold the reader lock.
    CK_RV readSerialNumber(CK_SLOT_ID slot, QString& serial);
    QString labelWithSerialNumber(CK_SLOT_ID slot, const QString& label) override;
    std::vector<CK_SLOT_ID> getSlotList(bool tokenPresent);
    bool setTokenLabel(const QString& label) override;
    CK_RV initToken(CK_SLOT_ID slot, CK_KYV_TOKEN_INFO& record) override;

    // Objects of the open session. The first four expect the caller to hold the reader lock.
    CK_OBJECT_HANDLE createObject(Pkcs11Template& attributes);
    // Searches in batches; none when the search failed.
    std::optional<std::vector<CK_OBJECT_HANDLE>> findObjects(Pkcs11Template& attributes, CK_ULONG batchSize);
    // Reads the values of the types into the template: lengths first, then the values.
    CK_RV readAttributes(CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types, Pkcs11Template& values);
    std::vector<CertInfo> listCertificates() override;
    // Deletes the private key, public key and certificate objects with the CKA_ID, in that order,
    // stopping at the first that could not be deleted: the certificate goes only with its keys
    // gone. An empty CKA_ID deletes nothing.
    bool deleteObjects(const Bytes& ckaId) override;

    // Reads and unpacks a PKCS #12 file. A wrong password, or a file that is not PKCS #12, is
    // pinIncorrect; a file that verifies but does not unpack gives nothing with none.
    std::vector<KeyDerBytes> importFromFile(const QString& path, const SecretBytes& password) override;
    std::vector<KeyDerBytes> readCertificateFile(const QString& path) override;
    // Creates the public key, private key and certificate of each set under the certificate's
    // SHA-1 as CKA_ID (only the certificate for a set without keys), leaving out the objects the
    // token holds already: the keys of a certificate that is there take its CKA_ID. A set that
    // fails part way leaves none of the objects written for it behind. Returns the certificates
    // of the sets that are whole on the token afterwards. Needs a login.
    std::vector<CertInfo> importKeyAndCertificate(const std::vector<KeyDerBytes>& sets) override;

    // The open session, 0 when none; whoever closes it sets it back to 0.
    CK_SESSION_HANDLE session() const override { return m_session; }
    void setSession(CK_SESSION_HANDLE session) { m_session = session; }
    bool authenticated() const { return m_authenticated; }
    const LoginInfo& loginInfo() const { return m_loginInfo; }
    const std::vector<PSlot>& cachedSlots() const { return m_slots; }
    // The bound library for the callers that make their own calls under the lock; null when the
    // module could not be loaded.
    const TokenLibrary* library() const { return m_library.get(); }

private:
    using PinCommand = CK_RV (*)(CK_SESSION_HANDLE, CK_UTF8CHAR*, CK_ULONG, CK_UTF8CHAR*, CK_ULONG);
    bool runPinCommand(const SecretBytes& first, const SecretBytes& second, PinCommand command);
    void findObjectsFinal();
    // What the token holds of a set: its certificate (by value), and the keys under the CKA_ID
    // that the set's objects take. None when the search failed.
    struct HeldObjects {
        Bytes ckaId;
        bool certificate = false;
        bool publicKey = false;
        bool privateKey = false;
    };
    std::optional<HeldObjects> heldObjects(const Bytes& certificateDer, const Bytes& thumbprint);
    bool importSet(const KeyDerBytes& set, std::vector<CertInfo>& imported);
    void finalize();
    void forgetLogin() { m_loginInfo = LoginInfo(); }

    std::shared_ptr<const TokenLibrary> m_library;
    DataProtectionHelper& m_protector;
    std::atomic<bool> m_loaded = false;
    std::atomic<CK_SESSION_HANDLE> m_session = 0;
    std::atomic<KyvPkiError> m_lastError = KyvPkiError::none;
    LoginInfo m_loginInfo;
    PcscMonitor* m_pcscMonitor = nullptr;
    std::atomic<bool> m_authenticated = false;
    std::vector<PSlot> m_slots;
};
