#include "Platform/KeychainSecretStore.h"

#include "Platform/QtWipe.h"
#include "Platform/SecretServiceLabel.h"

#include <qt6keychain/keychain.h>

#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Starts the job; finished runs when it ends, timedOut when it has not ended within the timeout
// (only one of them runs). The job deletes itself once it ended, however late.
void startJob(QKeychain::Job* job, std::chrono::milliseconds timeout, std::function<void(QKeychain::Job&)> finished,
    std::function<void()> timedOut)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, answered, finished = std::move(finished)] {
        if (!*answered) {
            *answered = true;
            finished(*job);
        }
        job->deleteLater();
    });
    QTimer::singleShot(timeout, job, [answered, timedOut = std::move(timedOut)] {
        if (!*answered) {
            *answered = true;
            timedOut();
        }
    });
    job->start();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout)
{
}

void KeychainSecretStore::read(const QString& account, std::function<void(ReadResult)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    startJob(
        job, m_timeout,
        [account, done](QKeychain::Job& ended) {
            ReadResult result;
            if (ended.error() == QKeychain::NoError) {
                // Shares the job's storage, which the wipe clears as well: the job has ended.
                QByteArray data = static_cast<QKeychain::ReadPasswordJob&>(ended).binaryData();
                result.found = Found::value;
                result.value = SecretBytes(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
                wipeBytes(data);
            } else if (ended.error() != QKeychain::EntryNotFound) {
                result.found = Found::unreachable;
                std::printf("Keyring read of %s failed: %s\n", qPrintable(account), qPrintable(ended.errorString()));
            }
            done(std::move(result));
        },
        [account, done] {
            std::printf("Keyring read of %s timed out\n", qPrintable(account));
            done(ReadResult{Found::unreachable, {}});
        });
}

void KeychainSecretStore::write(
    const QString& account, const QString& label, const SecretBytes& value, std::function<void(bool)> done)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    QByteArray data(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
    job->setBinaryData(data);
    // The job shares this storage until it is gone, however late that is; then it is wiped.
    QObject::connect(job, &QObject::destroyed, [data]() mutable { wipeBytes(data); });
    startJob(
        job, m_timeout,
        [service = m_service, account, label, done](QKeychain::Job& ended) {
            if (ended.error() != QKeychain::NoError) {
                std::printf("Keyring write of %s failed: %s\n", qPrintable(account), qPrintable(ended.errorString()));
                done(false);
                return;
            }
            // Stored either way: an unlabelled item is only harder to recognise.
            labelSecretServiceItems(service, account, label, [done](bool) { done(true); });
        },
        [account, done] {
            std::printf("Keyring write of %s timed out\n", qPrintable(account));
            done(false);
        });
}
