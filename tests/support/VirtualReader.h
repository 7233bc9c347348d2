#pragma once

// The test readers of the private pcscd. Simulated cards of consecutive tests share a reader, and
// pcscd notices a card that left only at its next presence poll: a test waits for the reader to
// be empty before it inserts its own card.
#include <chrono>
#include <string>

// The name of test reader `index`, after the prefix the test environment gives.
std::string testReaderName(int index = 0);

// Waits until pcscd reports a card in the reader (present) or none; false on timeout.
bool waitForCardState(
    const std::string& reader, bool present, std::chrono::milliseconds timeout = std::chrono::seconds(10));
