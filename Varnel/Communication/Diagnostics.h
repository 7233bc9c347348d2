#pragma once

#include <string>

// Writes one diagnostic line to standard output, whole even when threads print at once.
void printDiagnostic(const std::string& line);
