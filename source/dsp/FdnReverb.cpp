/*
 * Runs an eight-line feedback delay network sample by sample: input passes the predelay ring and a
 * 220 Hz high-pass and 6.5 kHz low-pass, each line is read (two with sine-modulated fractional
 * reads), damped and scaled, tapped into left and right, then mixed by hadamard8 and written back
 * with the input. prepare sizes the rings and derives every coefficient from the rate, and must
 * run before process.
 */
#include "dsp/FdnReverb.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lineDelaysMs[8] = { 31.7, 37.3, 41.9, 47.3, 53.9, 61.1, 67.3, 73.7 };
constexpr float twoPiF = static_cast<float> (2.0 * dsp::pi);
constexpr int modulatedLineA = 1; // read with oscillator 1
constexpr int modulatedLineB = 6; // read with oscillator 2
} // namespace

void FdnReverb::prepare (double newSampleRate, float rt60Seconds, float dampingHz, float size, float predelayMs)
{
    sampleRate = newSampleRate;
    const double r = sampleRate;
    // 0.3 ms of modulation depth, 14.4 samples at 48 kHz.
    modDepth = static_cast<float> (r * 0.0003);

    // Prewarped one-pole gain, with the damping frequency held below 0.45 × rate so tan stays
    // finite.
    const double t = std::tan (dsp::pi * std::min (0.45 * r, static_cast<double> (dampingHz)) / r);
    const double dampingCoef = t / (1.0 + t);

    for (int k = 0; k < 8; ++k)
    {
        // At 48 kHz and size 1 the shortest line is 31.7 ms, 1521 samples.
        taps[k] = static_cast<int> (lineDelaysMs[k] * 0.001 * r * static_cast<double> (size));
        // Room for the modulated read (at most taps + modDepth + 1 back) within one length.
        lines[k].allocate (taps[k] + static_cast<int> (modDepth) + 8);
        // Per-pass gain for a 60 dB fall over rt60: 1521 samples at 2 s and 48 kHz give about
        // 0.896.
        gains[k] = static_cast<float> (std::pow (10.0, -3.0 * taps[k] / (static_cast<double> (rt60Seconds) * r)));
        damping[k].coef = dampingCoef;
    }

    predelaySamples = std::max (1, static_cast<int> (static_cast<double> (predelayMs) * 0.001 * r));
    predelay.allocate (predelaySamples + 6);

    designHighPass (inputHighPass, r, 220.0, 0.7071);
    designLowPass (inputLowPass, r, 6500.0, 0.7071);

    lfoInc1 = static_cast<float> (2.0 * dsp::pi * 0.31 / r);
    lfoInc2 = static_cast<float> (2.0 * dsp::pi * 0.47 / r);

    reset();
}

void FdnReverb::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    predelay.clear();
    for (auto& d : damping)
        d.state = 0.0;
    inputHighPass.clear();
    inputLowPass.clear();
    lfoPhase1 = 0.0f;
    // Starts the second oscillator 1.7 rad ahead, so the two modulated reads are not in step.
    lfoPhase2 = 1.7f;
}

void FdnReverb::process (const float* mono, float* outLeft, float* outRight, int numSamples, float mix) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Read before write, so the delay is exactly predelaySamples.
        const float x = predelay.buffer[static_cast<size_t> ((predelay.writePos - predelaySamples) & predelay.mask)];
        predelay.buffer[static_cast<size_t> (predelay.writePos)] = mono[i];
        predelay.writePos = (predelay.writePos + 1) & predelay.mask;

        const float a = inputLowPass.process (inputHighPass.process (x));

        lfoPhase1 += lfoInc1;
        if (lfoPhase1 > twoPiF)
            lfoPhase1 -= twoPiF;
        lfoPhase2 += lfoInc2;
        if (lfoPhase2 > twoPiF)
            lfoPhase2 -= twoPiF;

        float v[8];
        for (int k = 0; k < 8; ++k)
        {
            const RingDelay& line = lines[k];
            const float* buf = line.buffer.data();
            const int p = line.writePos;
            float read;
            if (k == modulatedLineA || k == modulatedLineB)
            {
                const float phase = k == modulatedLineA ? lfoPhase1 : lfoPhase2;
                // The delay swings between taps and taps + modDepth; the two neighbouring samples
                // are blended linearly by its fraction.
                const float d = static_cast<float> (taps[k]) + (std::sin (phase) + 1.0f) * modDepth * 0.5f;
                const int n = static_cast<int> (d);
                const float f = d - static_cast<float> (n);
                const float y0 = buf[(p - n) & line.mask];
                const float y1 = buf[(p - n - 1) & line.mask];
                read = y0 + (y1 - y0) * f;
            }
            else
                read = buf[(p - taps[k]) & line.mask];

            DampingFilter& dmp = damping[k];
            // Trapezoidal one-pole step: the output is the state plus the scaled difference, and
            // the state advances by twice that difference.
            const double u = (static_cast<double> (read) - dmp.state) * dmp.coef;
            const double o = u + dmp.state;
            dmp.state = o + u;
            v[k] = static_cast<float> (o) * gains[k];
        }

        // Even lines feed the left output and odd lines the right, with alternating signs, taken
        // before the matrix mixes them.
        const float wetL = ((v[0] - v[2]) + v[4]) - v[6];
        const float wetR = ((v[1] - v[3]) + v[5]) - v[7];

        hadamard8 (v);

        for (int k = 0; k < 8; ++k)
        {
            RingDelay& line = lines[k];
            // The input enters every line at ±0.35 with alternating signs.
            const float g = (k & 1) ? 0.35f : -0.35f;
            line.buffer[static_cast<size_t> (line.writePos)] = a * g + v[k];
            line.writePos = (line.writePos + 1) & line.mask;
        }

        outLeft[i] += wetL * mix;
        outRight[i] += wetR * mix;
    }
}
