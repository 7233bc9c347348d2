// Reads arbitrary bytes as a PKCS #12 file under an empty and a fixed password. Unpacking may
// refuse them, never crash; what it returns came from the bytes.
#include "Core/KeyImportManager.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KeyImportManager::loadLegacyAlgorithms();
    const Bytes file(data, data + size);
    for (const char* password : {"", "secret"}) {
        const SecretBytes text = SecretBytes::fromText(password);
        KeyImportManager::verifyPassword(file, text);
        for (const KeyDerBytes& set : KeyImportManager::parsePkcs12(file, text)) {
            if (!set.certificateDer.empty() && KeyImportManager::thumbprint(set.certificateDer).size() != 40)
                std::abort();
        }
    }
    return 0;
}
