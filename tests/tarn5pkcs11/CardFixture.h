#pragma once

// The simulated card on the private pcscd, reached through the library's own PC/SC layer, for
// tests that drive the card and token classes directly.
#include "Base/Debug.h"
#include "Base/Pcsc.h"
#include "Base/PinCache.h"
#include "Base/Token.h"
#include "SimCard.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

class Tarn5CardFixture : public ::testing::Test {
protected:
    // Starts the card and finds its reader; with connect, the working connection is opened too.
    void StartCard(std::vector<std::string> options, bool connect = true)
    {
        m_sim = std::make_unique<SimCard>(std::move(options));
        ASSERT_TRUE(m_sim->Present());
        m_pcsc = std::make_unique<Pcsc>(&m_debug);
        m_pcsc->ListReaders();
        bool found = false;
        for (unsigned long i = 0; i < m_pcsc->NumReaders(); ++i) {
            if (SimCard::ReaderName() == m_pcsc->ReaderName(i)) {
                m_slot.slotID = i;
                found = true;
            }
        }
        ASSERT_TRUE(found);
        m_slot.pinCache = &m_pin;
        if (connect) {
            m_pcsc->Connect(m_slot.slotID);
            m_handle = m_pcsc->CardHandle(m_slot.slotID);
        }
    }

    // The lines of one file in a dump of the card: its own and its records'.
    static std::string FileOf(const std::string& dump, const std::string& fid)
    {
        std::istringstream lines(dump);
        std::string line, out;
        bool inside = false;
        while (std::getline(lines, line)) {
            if (line.rfind("  ", 0) != 0)
                inside = line.rfind(fid + " ", 0) == 0;
            if (inside)
                out += line + "\n";
        }
        return out;
    }

    Debug m_debug{2};
    CTokenInfo m_slot;
    CPinCache m_pin;
    SCARDHANDLE m_handle = 0;
    std::unique_ptr<SimCard> m_sim;
    std::unique_ptr<Pcsc> m_pcsc;
};
