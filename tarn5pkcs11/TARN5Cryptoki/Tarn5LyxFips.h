#pragma once

#include "Tarn5Lyx.h"

// The LYX card in FIPS mode: PIN, record and key writes go under secure messaging.
class Tarn5LyxFips : public Tarn5Lyx {
public:
    explicit Tarn5LyxFips(uint16_t version)
        : Tarn5Lyx(version)
    {
    }
};
