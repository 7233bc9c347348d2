#pragma once

#include <QString>

#include <functional>

// Gives the keyring items of a service and account a label a person recognises in a keyring
// manager, over the Secret Service's D-Bus interface (QtKeychain names every item after the
// service). A keyring without labels (KWallet) or none at all leaves the items as they are;
// done runs once, when the keyring answered or could not be reached.
void labelSecretServiceItems(
    const QString& service, const QString& account, const QString& label, std::function<void(bool labelled)> done);
