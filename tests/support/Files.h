#pragma once

#include <filesystem>
#include <string>

// The whole content of a file (a log, a golden text, a card dump); empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
