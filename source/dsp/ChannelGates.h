#pragma once

#include "dsp/NoiseGate.h"

// The amp channels' gate settings, in GateSettings field order. Heavy sits higher and
// closes hard and fast, so palm-muted stops are silent; Clean sits lower and only ducks
// by 36 dB over a long release, so decaying chords ring out.
// Fields: min and max threshold, floor offset, hysteresis (dB); open, hold, close (ms);
// closed gain (dB); floor rise (dB/s).
inline constexpr GateSettings heavyGateSettings { -72.0f, -48.0f, 12.0f, 5.0f, 0.3f, 25.0f, 70.0f, -90.0f, 1.5f };
inline constexpr GateSettings cleanGateSettings { -80.0f, -56.0f, 12.0f, 4.0f, 1.0f, 60.0f, 250.0f, -36.0f, 1.5f };
