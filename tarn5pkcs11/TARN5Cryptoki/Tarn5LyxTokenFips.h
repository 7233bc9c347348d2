#pragma once

#include "Tarn5LyxToken.h"

// The token of the LYX card in FIPS mode.
class Tarn5LyxTokenFips : public Tarn5LyxToken { };
