/*
 * Copies the whole stream buffer in binary mode, so bytes arrive unchanged.
 */
#include "support/Files.h"

#include <fstream>
#include <sstream>

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
