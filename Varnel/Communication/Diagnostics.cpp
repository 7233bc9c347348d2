/*
 * Text, newline and flush share one lock, so output from several threads never mixes.
 */
#include "Communication/Diagnostics.h"

#include <cstdio>
#include <mutex>

void printDiagnostic(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
