/*
 * Checks the client's error reporting without a card. One test runs a table of PKCS #11 return
 * values through kyvPkiErrorFor, and the other builds clients on libraries that cannot be used and
 * expects each to stay unloaded with libraryNotFound. The second test changes the process
 * environment, so the order of its steps matters.
 */
#include "Pki/KyvPki.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(KyvPki, ReturnValuesMapToErrorKinds)
{
    // A user who is already logged in counts as success, the PIN refusals keep kinds of their own,
    // and the other failures here, up to the largest CK_RV, become commandFailed.
    const struct {
        CK_RV rv;
        KyvPkiError error;
    } cases[] = {
        {CKR_OK, KyvPkiError::none},
        {CKR_USER_ALREADY_LOGGED_IN, KyvPkiError::none},
        {CKR_PIN_INCORRECT, KyvPkiError::pinIncorrect},
        {CKR_PIN_LOCKED, KyvPkiError::pinLocked},
        {CKR_PIN_LEN_RANGE, KyvPkiError::pinLength},
        {CKR_DEVICE_ERROR, KyvPkiError::commandFailed},
        {CKR_TOKEN_NOT_RECOGNIZED, KyvPkiError::commandFailed},
        {0xF000000A, KyvPkiError::commandFailed},
        {0xF000000F, KyvPkiError::commandFailed},
        {0x80000000, KyvPkiError::commandFailed},
        {~CK_RV(0), KyvPkiError::commandFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyvPkiErrorFor(c.rv), c.error) << std::hex << c.rv;
}

// No module, or a module whose C_Initialize fails because there is no PC/SC service: nothing is
// loaded and every operation refuses without reaching the library.
TEST(KyvPki, UnusableLibraryIsLibraryNotFound)
{
    {
        KyvPki missing("libtarn5lyxpkcs11-not-there.so");
        EXPECT_FALSE(missing.loaded());
        EXPECT_EQ(missing.lastError(), KyvPkiError::libraryNotFound);
        EXPECT_TRUE(missing.refreshSlots().empty());
        EXPECT_FALSE(missing.openSession(0));
        // Trying again must end in the same error, not clear it.
        missing.reloadLibrary();
        EXPECT_EQ(missing.lastError(), KyvPkiError::libraryNotFound);
    }
    // pcsc-lite takes its socket path from this variable, so it must be set before the constructor
    // loads the module. It stays set for the rest of the process.
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    KyvPki noService(TARN5_MODULE_PATH);
    EXPECT_FALSE(noService.loaded());
    EXPECT_EQ(noService.lastError(), KyvPkiError::libraryNotFound);
    EXPECT_FALSE(noService.login(0, SecretBytes::fromText("12345678"), CKU_USER));
    EXPECT_FALSE(noService.authenticated());
}

} // namespace
