#pragma once

// Second-order filter with double coefficients and state, run on float audio in
// transposed direct form II. The defaults make the identity filter.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0; // feed-forward, divided by a0
    double a1 = 0.0, a2 = 0.0;           // feedback, divided by a0
    double z1 = 0.0, z2 = 0.0;

    // y = b0·x + z1; z1 = b1·x − a1·y + z2; z2 = b2·x − a2·y
    inline float process (float x) noexcept
    {
        const double in = x;
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return static_cast<float> (y);
    }

    void clear() noexcept { z1 = z2 = 0.0; }
};

// Audio-EQ-cookbook designs. Each writes the five coefficients only, so a running
// filter keeps its state; the frequency is lowered to 0.45 × sampleRate when above it.
void designLowPass (Biquad& filter, double sampleRate, double frequency, double q);
void designHighPass (Biquad& filter, double sampleRate, double frequency, double q);
void designHighShelf (Biquad& filter, double sampleRate, double frequency, double q, double gainDb);
// gainDb below the corner, 0 dB at Nyquist.
void designLowShelf (Biquad& filter, double sampleRate, double frequency, double q, double gainDb);
// gainDb at the centre frequency, 0 dB at 0 Hz and at Nyquist.
void designPeak (Biquad& filter, double sampleRate, double frequency, double q, double gainDb);
