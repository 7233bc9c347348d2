#pragma once

#include "Platform/SecretStore.h"

#include <chrono>

// The desktop keyring (the Secret Service, or KWallet) through QtKeychain, never with its clear-text
// fallback. Each call waits for the keyring, serving the event loop meanwhile, so that an unlock
// prompt can be answered; a keyring that does not answer within the timeout counts as a failure.
// Main thread.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("org.varnel.Varnel"),
        std::chrono::milliseconds timeout = std::chrono::minutes(2));

    std::optional<SecretBytes> read(const QString& account) override;
    bool write(const QString& account, const SecretBytes& value) override;

private:
    const QString m_service;
    const std::chrono::milliseconds m_timeout;
};
