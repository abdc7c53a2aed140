#pragma once

#include <stdexcept>

namespace krakeltest
{

// The delay of the model hosts' resampling chain in host samples, which the engine and
// the plug-in report as their latency: 0 within 0.5 Hz of the models' 48 kHz, else
// measured per rate. Every test that expects one of these figures takes it from here.
struct ExpectedLatency
{
    double rate;
    int samples;
};

inline constexpr ExpectedLatency expectedLatencies[] = {
    { 32000.0, 25 },
    { 44100.0, 27 },
    { 47999.6, 0 },
    { 48000.0, 0 },
    { 48000.4, 0 },
    { 48001.0, 28 },
    { 88200.0, 90 },
    { 96000.0, 98 },
    { 176400.0, 181 },
    { 192000.0, 196 },
};

// The expected latency at a rate of the table.
inline int expectedLatency (double rate)
{
    for (const auto& row : expectedLatencies)
        if (row.rate == rate)
            return row.samples;
    throw std::logic_error ("no expected latency for this sample rate");
}

} // namespace krakeltest
