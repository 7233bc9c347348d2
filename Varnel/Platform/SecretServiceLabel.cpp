/*
 * Relabelling runs as a chain of asynchronous calls on the session bus: one search for the
 * matching items, then one property write per item found. Each step starts from the reply to the
 * one before, so the calling thread's event loop has to run for the chain to advance. The replies
 * to the writes share a countdown and a success flag, and the last of them reports the combined
 * result.
 */
#include "Platform/SecretServiceLabel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <memory>

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// Calls the method and hands its reply on; the watcher goes once it answered.
void callThen(const QDBusMessage& call, std::function<void(const QDBusMessage&)> answered)
{
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    // A failed call also finishes, with an error message as its reply, so answered runs on failure
    // too.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [answered = std::move(answered)](QDBusPendingCallWatcher* ended) {
            answered(ended->reply());
            // Deferred, because the watcher is still emitting the signal that runs this lambda.
            ended->deleteLater();
        });
}

} // namespace

void labelSecretServiceItems(
    const QString& service, const QString& account, const QString& label, std::function<void(bool labelled)> done)
{
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    // The attributes QtKeychain gives an item: the service as "server", the account as "user".
    QDBusMessage search = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}});
    callThen(search, [label, done = std::move(done)](const QDBusMessage& found) {
        if (found.type() != QDBusMessage::ReplyMessage || found.arguments().isEmpty()) {
            done(false);
            return;
        }
        // Only unlocked items: the one just written is.
        const auto items = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().constFirst());
        // With no items no write would start, and done would never run.
        if (items.isEmpty()) {
            done(false);
            return;
        }
        // On the heap, since the replies arrive after this lambda has returned. With 3 items the
        // count goes 3, 2, 1, 0 and done runs at the third reply.
        auto remaining = std::make_shared<qsizetype>(items.size());
        auto allLabelled = std::make_shared<bool>(true);
        for (const QDBusObjectPath& item : items) {
            QDBusMessage set = QDBusMessage::createMethodCall(
                kSecrets, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            // Set expects a variant as its third argument, hence the QDBusVariant around the
            // label.
            set << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label")
                << QVariant::fromValue(QDBusVariant(label));
            callThen(set, [remaining, allLabelled, done](const QDBusMessage& answer) {
                *allLabelled = *allLabelled && answer.type() == QDBusMessage::ReplyMessage;
                if (--*remaining == 0)
                    done(*allLabelled);
            });
        }
    });
}
