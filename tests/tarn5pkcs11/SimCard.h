#pragma once

// The simulated TARN5 card on a virtual reader of the private pcscd (the first unless told):
// started per test, with its APDU trace and control file in a folder of the test's own.
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/VirtualReader.h"

#include <PCSC/winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class SimCard {
public:
    explicit SimCard(std::vector<std::string> options = {}, int reader = 0)
        : m_reader(reader)
    {
        static int counter = 0;
        m_dir = std::filesystem::temp_directory_path()
            / ("tarn5-sim-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_options = std::move(options);
        Start();
    }
    ~SimCard()
    {
        m_process.reset();
        WaitForPresence(false);
        std::filesystem::remove_all(m_dir);
    }

    // Takes the card out of the reader and puts a card with the same content back.
    void Reinsert()
    {
        m_process.reset();
        WaitForPresence(false);
        Start();
    }

    // Takes the card out and leaves the reader empty.
    void Remove()
    {
        m_process.reset();
        WaitForPresence(false);
        m_present = false;
    }

    // Puts another card in: the same trace and control files, the options given.
    void Insert(std::vector<std::string> options)
    {
        Remove();
        m_options = std::move(options);
        Start();
    }

    // Waits until the service sees the reader empty (the card left on its own, by a control).
    static bool WaitUntilGone() { return waitForCardState(ReaderName(), false); }

    static std::string ReaderName() { return testReaderName(); }

    bool Present() const { return m_present; }

    // Applied by the card before its next command.
    void Control(const std::string& line)
    {
        const auto temp = m_dir / "control.tmp";
        std::ofstream(temp) << line << "\n";
        std::filesystem::rename(temp, m_dir / "control");
    }

    // The card's whole file system as text. The card acts on its controls before a command, so
    // `poke` sends one (any).
    template <typename Poke> std::string Dump(Poke poke)
    {
        const auto path = m_dir / "dump";
        Control("dump " + path.string());
        poke();
        std::string text = readFile(path);
        std::filesystem::remove(path);
        return text;
    }

    // What the card has received so far: every command, and the commands that write to it (updates,
    // file creation, deletion and activation, keys, PIN changes). The card acts on its controls
    // before a command, so `poke` sends one (any), which is not counted.
    struct Counts {
        size_t commands = 0;
        size_t writes = 0;
    };
    template <typename Poke> Counts Count(Poke poke)
    {
        const auto path = m_dir / "counts";
        Control("counts " + path.string());
        poke();
        Counts counts;
        std::ifstream in(path);
        std::string word;
        while (in >> word)
            (word == "writes" ? in >> counts.writes : in >> counts.commands);
        std::filesystem::remove(path);
        return counts;
    }

    // The commands the card received since the last call, in hex (secrets shown as XX).
    std::vector<std::string> TakeCommands()
    {
        std::vector<std::string> commands;
        std::ifstream in(m_dir / "trace");
        std::string line;
        size_t index = 0;
        while (std::getline(in, line)) {
            if (index++ < m_consumed)
                continue;
            const auto colon = line.find(" C: ");
            if (colon != std::string::npos)
                commands.push_back(line.substr(colon + 4));
        }
        m_consumed = index;
        return commands;
    }

private:
    void Start()
    {
        WaitForPresence(false); // a card of an earlier test may not have left yet
        const std::string port = std::to_string(std::atoi(std::getenv("VARNEL_VPCD_PORT")) + m_reader);
        std::vector<std::string> argv{
            TARN5_CARD_PATH, port, "--trace", (m_dir / "trace").string(), "--control", (m_dir / "control").string()};
        argv.insert(argv.end(), m_options.begin(), m_options.end());
        m_process = std::make_unique<ChildProcess>(argv);
        m_present = m_process->started() && WaitForPresence(true);
    }

    bool WaitForPresence(bool present) const { return waitForCardState(testReaderName(m_reader), present); }

    int m_reader = 0;
    std::filesystem::path m_dir;
    std::vector<std::string> m_options;
    std::unique_ptr<ChildProcess> m_process;
    size_t m_consumed = 0;
    bool m_present = false;
};
