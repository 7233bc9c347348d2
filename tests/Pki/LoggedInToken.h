#pragma once

// The client logged in as the user on the simulated card, with a folder for files that openssl
// makes in the test.
#include "Pki/KyvPki.h"
#include "SimCard.h"
#include "support/GeneratedCertificates.h"

#include <gtest/gtest.h>

#include <memory>

class LoggedInToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_card = std::make_unique<SimCard>();
        ASSERT_TRUE(m_card->Present());
        m_pki = std::make_unique<KyvPki>(TARN5_MODULE_PATH);
        ASSERT_TRUE(m_pki->openSession(0));
        ASSERT_TRUE(m_pki->login(0, SecretBytes::fromText("12345678"), CKU_USER));
    }
    void TearDown() override
    {
        m_pki.reset();
        m_card.reset();
    }

    std::unique_ptr<SimCard> m_card;
    std::unique_ptr<KyvPki> m_pki;
    GeneratedCertificates m_files;
};
