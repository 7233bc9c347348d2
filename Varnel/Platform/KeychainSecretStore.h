#pragma once

#include "Platform/SecretStore.h"

#include <chrono>

// The desktop keyring (the Secret Service, or KWallet) through QtKeychain, never with its clear-text
// fallback. Each call starts a keyring job and answers when it ends, so the event loop runs on
// meanwhile (an unlock prompt can be answered); a keyring that does not answer within the timeout
// counts as unreachable. Main thread.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("org.varnel.Varnel"),
        std::chrono::milliseconds timeout = std::chrono::minutes(2));

    void read(const QString& account, std::function<void(ReadResult)> done) override;
    void write(const QString& account, const QString& label, const SecretBytes& value,
        std::function<void(bool)> done) override;

    const QString& service() const { return m_service; }

private:
    const QString m_service;
    const std::chrono::milliseconds m_timeout;
};
