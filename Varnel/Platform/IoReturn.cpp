/*
 * Writes an IoReturn code as its plain decimal number.
 */
#include "Platform/IoReturn.h"

std::string ioReturnText(IoReturn code)
{
    return std::to_string(code);
}
