// The simulated TARN5 LYX card on a vpcd virtual reader.
// Usage: tarn5-card PORT [--image NAME] [--fips] [--version SW] [--strict] [--so-pin TEXT]
//                       [--user-pin TEXT] [--serial HEX16] [--trace FILE] [--control FILE] [--reinsert-ms N]
//                       [--atr HEX]
// Images: blank, lyx (default), v4, other-layout, user-blocked, dir-full, cert-bitmap-full, and
// fips: a FIPS-mode token as the library's FIPS initialisation leaves it, whose SO key is
// diversified from --so-pin (the 8-byte SO secret).
// --fips: the lyx image with the FIPS byte of its object flags set (the LYX layout and keys).
#include "Tarn5Card.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stopping = 0;

Bytes Text(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// Eight bytes from 16 hexadecimal digits; empty for anything else.
Bytes Serial(const std::string& hex)
{
    Bytes bytes;
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [options]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    std::string image = "lyx";
    bool fips = false;
    Bytes soPin = Text("87654321");
    Bytes userPin = Text("12345678");
    Bytes serial = CardImage::DefaultSerial();
    int reinsertMs = 300;
    Tarn5Settings settings;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--image") {
            image = value;
            ++i;
        } else if (option == "--fips") {
            fips = true;
        } else if (option == "--strict") {
            settings.strictSecurityStatus = true;
        } else if (option == "--version") {
            settings.version = static_cast<uint16_t>(std::strtoul(value, nullptr, 16));
            ++i;
        } else if (option == "--so-pin") {
            soPin = Text(value);
            ++i;
        } else if (option == "--user-pin") {
            userPin = Text(value);
            ++i;
        } else if (option == "--serial") {
            serial = Serial(value);
            if (serial.empty()) {
                std::fprintf(stderr, "tarn5-card: a serial is 16 hexadecimal digits\n");
                return 2;
            }
            ++i;
        } else if (option == "--trace") {
            settings.tracePath = value;
            ++i;
        } else if (option == "--control") {
            settings.controlPath = value;
            ++i;
        } else if (option == "--atr") {
            for (size_t at = 0; at + 1 < std::strlen(value); at += 2)
                settings.atr.push_back(uint8_t(std::stoul(std::string(value + at, 2), nullptr, 16)));
            ++i;
        } else if (option == "--reinsert-ms") {
            reinsertMs = std::atoi(value);
            ++i;
        } else {
            std::fprintf(stderr, "tarn5-card: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    CardImage content = image == "blank" ? CardImage::Blank(serial)
        : image == "fips"                ? CardImage::Fips(soPin, userPin, serial)
                                         : CardImage::Lyx(soPin, userPin, fips ? 1 : 0, serial);
    if (image != "blank" && image != "lyx" && image != "fips" && !content.ApplyVariant(image)) {
        std::fprintf(stderr, "tarn5-card: unknown image %s\n", image.c_str());
        return 2;
    }
    Tarn5Card card(std::move(content), settings);
    std::signal(SIGTERM, [](int) {
        g_stopping = 1;
        VpcdLink::requestStop();
    });
    // Each round is one insertion; a requested removal ends it and the card comes back.
    while (!g_stopping) {
        VpcdLink link(port);
        if (!link.connected()) {
            if (g_stopping)
                return 0;
            std::fprintf(stderr, "tarn5-card: cannot reach the reader on port %u\n", port);
            return 1;
        }
        // Scripts wait for this line to know that the card in the reader is theirs.
        std::printf("tarn5-card: inserted\n");
        std::fflush(stdout);
        card.onRemove = [&link] { link.stop(); };
        link.serve(card);
        if (!card.RemovalRequested())
            break;
        card.ClearRemovalRequest();
        card.powerOff();
        // Out of the reader for a while; a stop request ends the wait.
        const auto back = std::chrono::steady_clock::now() + std::chrono::milliseconds(reinsertMs);
        while (!g_stopping && std::chrono::steady_clock::now() < back)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
