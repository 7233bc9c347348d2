// The certificates of the selected token: the list with its check boxes, import from PKCS #12
// and certificate files, deletion of the checked ones and export as DER.
#include "Core/KeyImportManager.h"
#include "Core/Localizer.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <iostream>

using Op = ViewModelOperation;

namespace {

// Counted in characters, not bytes, by updatePkiCertPasswordInputDone.
constexpr size_t kMaxPasswordCharacters = 255;
// Far above any certificate; a larger file is not read whole to find out.
constexpr qint64 kMaxCertificateFileBytes = 1 << 20;

} // namespace

// Decides in importCertificateFile whether the password is used at all. A file that is missing,
// unreadable, over 1,048,576 bytes or not a certificate gives false and is then treated as PKCS
// #12.
bool MainViewModel::isCertificateFile(const QUrl& file)
{
    // By content, whatever the name: DER or PEM X.509.
    QFile content(file.toLocalFile());
    if (content.size() > kMaxCertificateFileBytes || !content.open(QIODevice::ReadOnly))
        return false;
    return !KeyImportManager::certificateDer(content.readAll()).empty();
}

// Reads the selected token's certificates on the worker. The selection is fetched on the main
// thread, the session is open only while listing, and no login is made. The list is handed over
// after the session is closed.
void MainViewModel::loadPkiCertificates()
{
    assertOffMainThread();
    setBusy(true);
    std::shared_ptr<PkiItem> token;
    CK_SLOT_ID slot = 0;
    toMainSync([&] {
        token = selectedPkiItem();
        slot = token ? token->slot() : 0;
    });
    if (token && kyvPki->openSession(slot)) {
        std::vector<CertInfo> list = kyvPki->listCertificates();
        kyvPki->closeSession();
        toMainAsync([this, list = std::move(list)] { setCertInfoList(list); });
    }
    setBusy(false);
}

// Finishes a load on the main thread. Rows already present stay, because nothing is cleared here
// and appendCertInfos only adds those that are missing.
void MainViewModel::setCertInfoList(const std::vector<CertInfo>& list)
{
    setSelectAllPkiCertItems(false);
    appendCertInfos(list);
    needUpdatePkiCertList = false;
    loadingPkiCertList.set(false);
}

// Adds the certificates whose thumbprint is not listed yet. The list is read anew for each one, so
// a certificate that occurs twice in the input also gets a single row.
void MainViewModel::appendCertInfos(const std::vector<CertInfo>& list)
{
    for (const CertInfo& info : list) {
        // A set completed on the token may have had its certificate listed already.
        const QString thumbprint = KeyImportManager::thumbprint(info.certificate->der());
        const auto& listed = m_certInfoList.get();
        if (std::any_of(listed.begin(), listed.end(),
                [&](const CertificateInfoRef& row) { return row->thumbprint() == thumbprint; }))
            continue;
        auto item = std::make_shared<CertificateInfo>(info.ckaId, info.certificate->der());
        m_certInfoList.modify([&](std::vector<CertificateInfoRef>& items) { items.push_back(std::move(item)); });
        // A row just added may be unchecked, in which case the select-all box can no longer stay
        // on.
        syncSelectAllPkiCerts();
    }
}

// Can only turn the select-all box off or leave it on: it returns at once when the box is off.
// Called after rows were added or removed.
void MainViewModel::syncSelectAllPkiCerts()
{
    noteOperation(Op::syncSelectAllPkiCerts);
    if (!selectAllPkiCertItems())
        return;
    const auto& items = m_certInfoList.get();
    // all_of is true for an empty range, so the emptiness test is what clears the box when the
    // last row goes.
    const bool all = !items.empty() && std::all_of(items.begin(), items.end(), [](const CertificateInfoRef& item) {
        return item->isCertificateSelected;
    });
    // The flag is down only while the box is set from code, so that the change is not carried over
    // to the rows' own boxes.
    updatePkiCertChecked = false;
    setSelectAllPkiCertItems(all);
    updatePkiCertChecked = true;
}

// Keeps the select-all box in step with a single row. With three rows and the box on, unchecking
// one turns it off; with the box off, checking the last unchecked row turns it on. In other cases
// nothing is set.
void MainViewModel::onPkiCertCheckChanged(const CertificateInfoRef& item)
{
    const auto& items = m_certInfoList.get();
    bool selectAll = selectAllPkiCertItems();
    if (selectAll && item && !item->isCertificateSelected)
        selectAll = false;
    else if (!selectAll && !items.empty() && std::all_of(items.begin(), items.end(), [](const CertificateInfoRef& row) {
                 return row->isCertificateSelected;
             }))
        selectAll = true;
    else
        return;
    // The other rows keep their boxes.
    updatePkiCertChecked = false;
    setSelectAllPkiCertItems(selectAll);
    updatePkiCertChecked = true;
}

// Only remembers the file and asks for its password; importPkiCertificate reads the URL later. The
// log gets the file name without its folder.
void MainViewModel::onCertFileImported(const QUrl& file)
{
    selectedCertFileURL.set(file);
    setCurPage(NavPage::authPkiCertPassword);
    std::cout << "Selected certificate file: " << QFileInfo(file.toLocalFile()).fileName().toStdString() << std::endl;
}

void MainViewModel::onCertFileImportFailed(const QString& error)
{
    std::cout << "Select certificate file failed: " << error.toStdString() << std::endl;
}

void MainViewModel::updatePkiCertPasswordInputDone()
{
    // From 1 to 255 characters are accepted. A character of several bytes counts once, so "é" is
    // one although it takes two bytes.
    const size_t characters = utf8CharacterCount(authPkiCertPassword.get());
    pkiPinInputDone.set(characters >= 1 && characters <= kMaxPasswordCharacters);
}

// Gathers file, PINs, password and listed thumbprints on the main thread, then leaves the import
// to the queue. With no file chosen it reports failure at once.
void MainViewModel::importPkiCertificate()
{
    assertOnMainThread();
    const std::optional<QUrl>& file = selectedCertFileURL.get();
    if (!file) {
        noteOperation(Op::importPkiCertificate);
        showImportResult(ImportOutcome::failed);
        return;
    }
    // What the work needs is taken now; the password does not stay in the view model.
    auto inputs = std::make_shared<PkiInputs>(takePkiInputs());
    // Held by shared pointer, so the queued closure can be copied without making further copies of
    // the secret.
    auto password = std::make_shared<SecretBytes>(authPkiCertPassword.get().copy());
    authPkiCertPassword.set({});
    updatePkiCertPasswordInputDone(); // nothing left to send
    std::vector<QString> listed;
    // The row list belongs to the main thread, so the worker gets the thumbprints as a plain copy.
    for (const auto& item : m_certInfoList.get())
        listed.push_back(item->thumbprint());
    post(
        Op::importPkiCertificate, [this, file = *file, inputs, password, listed, self = QPointer<MainViewModel>(this)] {
            importCertificateFile(file, *inputs, *password, listed, [self](ImportOutcome outcome) {
                if (self)
                    self->showImportResult(outcome);
            });
        });
}

// Reads the file into sets of key and certificate, drops those already on the token, logs in and
// writes the rest. The outcome is decided in stages: a read error, nothing left to write, or the
// result of the token. The busy state ends before the completion is called.
void MainViewModel::importCertificateFile(const QUrl& file, const PkiInputs& inputs, const SecretBytes& password,
    std::vector<QString> listedThumbprints, std::function<void(ImportOutcome)> completion)
{
    assertOffMainThread();
    setBusy(true);
    const QString path = file.toLocalFile();
    std::vector<KeyDerBytes> sets
        = isCertificateFile(file) ? kyvPki->readCertificateFile(path) : kyvPki->importFromFile(path, password);
    // Done before the login, so a file that brings nothing new counts as imported without needing
    // the token.
    const bool dropped = dropCertificatesOnToken(sets, listedThumbprints);
    // A file whose every certificate is listed already counts as imported.
    ImportOutcome outcome = dropped ? ImportOutcome::imported : ImportOutcome::failed;
    if (kyvPki->lastError() == KyvPkiError::none && !sets.empty()) {
        // Sets remain to be written, so a dropped one no longer counts as success; only
        // certificates created on the token do.
        outcome = ImportOutcome::failed;
        if (reloginPkiToken(inputs)) {
            std::vector<CertInfo> created = kyvPki->importKeyAndCertificate(sets);
            closePkiSession(inputs.page);
            if (!created.empty()) {
                toMainAsync([this, created = std::move(created)] { appendCertInfos(created); });
                outcome = ImportOutcome::imported;
            }
        } else if (askForPkiUserPinAgain()) {
            // The user PIN page is already showing, and showImportResult must not replace it.
            outcome = ImportOutcome::askedForUserPin;
        }
    } else if (!dropped && kyvPki->lastError() == KyvPkiError::pinIncorrect) {
        // The error comes from reading the file, before any login, so pinIncorrect means the
        // file's password here and not the token's PIN.
        outcome = ImportOutcome::wrongPassword;
    }
    setBusy(false);
    completion(outcome);
}

bool MainViewModel::dropCertificatesOnToken(
    std::vector<KeyDerBytes>& sets, const std::vector<QString>& listedThumbprints)
{
    // Only a set without keys is whole on the token by its listed certificate; whether a set's
    // keys are there too is seen once logged in, by the import itself.
    const auto before = sets.size();
    // Example: of three sets, one has a private key and two are bare certificates, one of them
    // listed. The listed bare one goes, two sets remain and the result is true. The set with the
    // key stays even if its certificate is listed.
    std::erase_if(sets, [&](const KeyDerBytes& set) {
        if (!set.privateKeyDer.empty())
            return false;
        const QString thumbprint = KeyImportManager::thumbprint(set.certificateDer);
        return std::find(listedThumbprints.begin(), listedThumbprints.end(), thumbprint) != listedThumbprints.end();
    });
    return sets.size() != before;
}

void MainViewModel::showImportResult(ImportOutcome outcome)
{
    // askForPkiUserPinAgain has already changed the page and given any message needed.
    if (outcome == ImportOutcome::askedForUserPin)
        return;
    const bool success = outcome == ImportOutcome::imported;
    const LocaleKey message = success             ? LocaleKey::certificateImportSuccessful
        : outcome == ImportOutcome::wrongPassword ? LocaleKey::passwordIsWrong
                                                  : LocaleKey::failedToImportCertificate;
    postMessage(LocaleKey::addCertificate, rawValue(message), success);
    // After a wrong password the password page stays for another try.
    if (outcome != ImportOutcome::wrongPassword)
        openTargetPage();
}

// Fixes the choice at the moment of the click: the CKA_IDs are copied, so boxes changed while the
// job waits have no effect on it.
void MainViewModel::submitPkiCertDeletion()
{
    assertOnMainThread();
    // The checked rows as the user sees them now, last first, by CKA_ID.
    std::vector<Bytes> checked;
    const auto& items = m_certInfoList.get();
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if ((*item)->isCertificateSelected)
            checked.push_back((*item)->ckaId());
    }
    auto inputs = std::make_shared<PkiInputs>(takePkiInputs());
    post(Op::deletePkiCertificates, [this, inputs, checked] { deletePkiCertificates(*inputs, checked); });
}

// Deletes in the given order within one login and stops at the first failure. With A, B and C, if
// B fails, A is gone from token and list while B and C stay in both. The session is closed either
// way.
void MainViewModel::deletePkiCertificates(const PkiInputs& inputs, const std::vector<Bytes>& ckaIds)
{
    assertOffMainThread();
    setBusy(true);
    bool askedForUserPin = false;
    if (reloginPkiToken(inputs)) {
        for (const Bytes& ckaId : ckaIds) {
            if (!kyvPki->deleteObjects(ckaId))
                break;
            // Each row is removed as soon as its objects are, so the list stays right when a later
            // deletion fails.
            toMainAsync([this, ckaId] { removeListedCertificate(ckaId); });
        }
        closePkiSession(inputs.page);
    } else {
        askedForUserPin = askForPkiUserPinAgain();
    }
    setBusy(false);
    if (!askedForUserPin)
        openTargetPage();
}

void MainViewModel::removeListedCertificate(const Bytes& ckaId)
{
    // Removes every row with this CKA_ID, as deleteObjects is also called by CKA_ID and not by
    // certificate.
    m_certInfoList.modify([&](std::vector<CertificateInfoRef>& items) {
        std::erase_if(items, [&](const CertificateInfoRef& item) { return item->ckaId() == ckaId; });
    });
    syncSelectAllPkiCerts();
}

// Asks for a path and writes the certificate there. Cancelling the dialog ends quietly; a failure
// gets a message, while a success is only logged.
void MainViewModel::exportPkiCertificate(const CertificateInfoRef& item)
{
    assertOnMainThread();
    if (!item || !saveFileChooser)
        return;
    const QString title = localizedString(LocaleKey::exportCertificate, currentLocale.get());
    const std::optional<QString> path
        = saveFileChooser(title, QDir::home().filePath(QStringLiteral("MyCertificate.cer")));
    if (!path || path->isEmpty())
        return;
    if (!writeCertificateFile(item->derBytes(), *path))
        showMessage(LocaleKey::exportCertificate, rawValue(LocaleKey::failedToExportCertificate), false);
}

bool MainViewModel::writeCertificateFile(const Bytes& der, const QString& path)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit puts it in place. The chain stops at the
    // first failure, so a short write is never committed and a file already at that path keeps its
    // content.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(der.data()), qint64(der.size())) == qint64(der.size())
        && file.commit();
    if (written)
        std::cout << "Exported to: " << path.toStdString() << std::endl;
    else
        std::cout << "Write failed: " << file.errorString().toStdString() << std::endl;
    return written;
}
