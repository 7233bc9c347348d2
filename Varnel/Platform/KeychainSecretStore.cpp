#include "Platform/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

// Runs the job to its end or the timeout; true when it ended. A job that outlives the wait
// deletes itself when it ends.
bool runJob(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    if (!finished) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        return false;
    }
    return true;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout)
{
}

std::optional<SecretBytes> KeychainSecretStore::read(const QString& account)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    if (!runJob(job, m_timeout)) {
        std::printf("Keyring read of %s timed out\n", qPrintable(account));
        return std::nullopt;
    }
    std::optional<SecretBytes> value;
    if (job->error() == QKeychain::NoError) {
        QByteArray data = job->binaryData();
        value = SecretBytes(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        wipeMemory(data.data(), size_t(data.size()));
    } else if (job->error() != QKeychain::EntryNotFound) {
        std::printf("Keyring read of %s failed: %s\n", qPrintable(account), qPrintable(job->errorString()));
    }
    delete job;
    return value;
}

bool KeychainSecretStore::write(const QString& account, const SecretBytes& value)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    QByteArray data(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
    job->setBinaryData(data);
    wipeMemory(data.data(), size_t(data.size()));
    if (!runJob(job, m_timeout)) {
        std::printf("Keyring write of %s timed out\n", qPrintable(account));
        return false;
    }
    const bool stored = job->error() == QKeychain::NoError;
    if (!stored)
        std::printf("Keyring write of %s failed: %s\n", qPrintable(account), qPrintable(job->errorString()));
    delete job;
    return stored;
}
