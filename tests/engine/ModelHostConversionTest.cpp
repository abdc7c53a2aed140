// The model host's rate conversion on its own (no model: the model stage passes its
// input), over the host rates a session may run at.
#include "engine/ModelHost.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793238462643383279;
constexpr int blockSize = 256;

const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48001.0, 88200.0, 96000.0, 176400.0, 192000.0 };

std::vector<float> throughHost (ModelHost& host, std::vector<float> x)
{
    for (size_t pos = 0; pos < x.size(); pos += blockSize)
        host.process (x.data() + pos, int (std::min<size_t> (blockSize, x.size() - pos)));
    return x;
}

std::vector<float> tone (double frequency, double rate, int length, double amplitude)
{
    std::vector<float> x (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        x[size_t (i)] = float (amplitude * std::sin (2.0 * pi * frequency * i / rate));
    return x;
}

// Amplitude and the RMS of everything else, by a least-squares fit at a known frequency.
struct ToneFit
{
    double amplitude = 0.0, residualRms = 0.0;
};

ToneFit fitTone (const std::vector<float>& y, int start, double frequency, double rate)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, y1 = 0, s1 = 0, c1 = 0;
    const int n = int (y.size()) - start;
    for (int i = start; i < int (y.size()); ++i)
    {
        const double w = 2.0 * pi * frequency * i / rate;
        const double s = std::sin (w), c = std::cos (w), v = y[size_t (i)];
        ss += s * s, sc += s * c, cc += c * c, ys += v * s, yc += v * c, y1 += v, s1 += s, c1 += c;
    }
    // 3×3 normal equations for a·sin + b·cos + d
    double m[3][4] = { { ss, sc, s1, ys }, { sc, cc, c1, yc }, { s1, c1, double (n), y1 } };
    for (int col = 0; col < 3; ++col)
        for (int r = col + 1; r < 3; ++r)
        {
            const double f = m[r][col] / m[col][col];
            for (int k = col; k < 4; ++k)
                m[r][k] -= f * m[col][k];
        }
    double sol[3];
    for (int r = 2; r >= 0; --r)
    {
        double v = m[r][3];
        for (int k = r + 1; k < 3; ++k)
            v -= m[r][k] * sol[k];
        sol[r] = v / m[r][r];
    }
    double residual = 0.0;
    for (int i = start; i < int (y.size()); ++i)
    {
        const double w = 2.0 * pi * frequency * i / rate;
        const double e = y[size_t (i)] - (sol[0] * std::sin (w) + sol[1] * std::cos (w) + sol[2]);
        residual += e * e;
    }
    return { std::hypot (sol[0], sol[1]), std::sqrt (residual / n) };
}

// Largest spectral component of y in [low, high] Hz, as an amplitude (a full-scale sine
// reads 1), over a Blackman-Harris-windowed stretch of 2^15 samples.
double largestComponent (const std::vector<float>& y, int start, double rate, double low, double high)
{
    constexpr int order = 15, size = 1 << order;
    std::vector<float> data (2 * size, 0.0f);
    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double p = 2.0 * pi * i / size;
        const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
        data[size_t (i)] = float (w * y[size_t (start + i)]);
        windowSum += w;
    }
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());
    double largest = 0.0;
    for (int k = 1; k < size / 2; ++k)
    {
        const double f = k * rate / size;
        if (f >= low && f <= high)
            largest = std::max (largest, 2.0 * data[size_t (k)] / windowSum);
    }
    return largest;
}

double db (double g) { return 20.0 * std::log10 (g); }
} // namespace

TEST (ModelHostConversion, ReportedLatencyIsTheDelayOfBandLimitedNoise)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        ModelHost host;
        host.prepare (rate, blockSize);

        // white noise, low-passed at 15 kHz (or 0.4 of the rate) by a long windowed sinc
        const int length = int (rate / 4);
        std::mt19937 rng (5);
        std::normal_distribution<float> normal (0.0f, 0.2f);
        std::vector<float> white (size_t (length + 400));
        for (auto& v : white)
            v = normal (rng);
        const double cutoff = std::min (15000.0, 0.4 * rate) / rate;
        std::vector<float> x (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
        {
            double acc = 0.0;
            for (int k = -200; k <= 200; ++k)
            {
                const double sinc = k == 0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * k) / (pi * k);
                acc += sinc * (0.5 + 0.5 * std::cos (pi * k / 201.0)) * white[size_t (i + 200 + k)];
            }
            x[size_t (i)] = float (acc);
        }
        const auto y = throughHost (host, x);

        int bestLag = -1;
        double best = -1e300;
        for (int lag = 0; lag < 400; ++lag)
        {
            double c = 0.0;
            for (int i = 1000; i < length - lag; ++i)
                c += double (x[size_t (i)]) * y[size_t (i + lag)];
            if (c > best)
                best = c, bestLag = lag;
        }
        std::cout << "[ figures  ] " << rate << " Hz: reported latency " << host.latencySamples
                  << ", noise delay " << bestLag << " samples\n";
        EXPECT_LE (std::abs (host.latencySamples - bestLag), 1);
        EXPECT_GT (host.latencySamples, 0);
    }
}

TEST (ModelHostConversion, SineKeepsLevelWithLowDistortion)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const int skip = 4096;
        const int length = skip + int (rate / 2);

        ModelHost host;
        host.prepare (rate, blockSize);
        const auto y = throughHost (host, tone (1000.0, rate, length, 0.5));
        const auto fit = fitTone (y, skip, 1000.0, rate);
        const double thdn = db (fit.residualRms / (fit.amplitude / std::sqrt (2.0)));
        std::cout << "[ figures  ] " << rate << " Hz: 1 kHz level " << db (fit.amplitude / 0.5) << " dB, THD+N " << thdn << " dB\n";
        EXPECT_LT (std::abs (db (fit.amplitude / 0.5)), 0.1);
        EXPECT_LT (thdn, -100.0);
    }
}

// Tones from 20 Hz to 0.45 of the rate: within ±0.5 dB up to the top of the flat band
// (0.4 of the rate, at most 20 kHz), and never above +0.5 dB anywhere. Each tone is fitted
// over one second, so that the level is the average over the interpolators' phase pattern
// even where it drifts once a second (48.001 kHz); at the rates below 48 kHz the first
// interpolator's images that the second folds back onto the tone count too.
TEST (ModelHostConversion, ToneGainIsFlatOverTheBandAndNeverAboveHalfADecibel)
{
    const struct
    {
        double rate, flatTop;
    } cases[] = {
        { 8000.0, 3200.0 },
        { 11025.0, 4410.0 },
        { 16000.0, 6400.0 },
        { 22050.0, 8820.0 },
        { 24000.0, 9600.0 },
        { 32000.0, 12800.0 },
        { 44100.0, 17640.0 },
        { 48001.0, 19200.4 },
        { 88200.0, 20000.0 },
        { 96000.0, 20000.0 },
        { 176400.0, 20000.0 },
        { 192000.0, 20000.0 },
    };
    static_assert (std::size (cases) == std::size (rates));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");
        const int skip = 4096, length = skip + int (c.rate);
        const double top = 0.45 * c.rate;

        // every 1/24 of the flat band (and a few low tones), then every 500 Hz to 30 kHz
        // (past the low-pass), then eight steps to the top
        std::vector<double> frequencies { 20.0, 50.0, 200.0 };
        for (int k = 1; k <= 24; ++k)
            frequencies.push_back (c.flatTop * k / 24.0);
        for (double f = 500.0 * std::floor (c.flatTop / 500.0) + 500.0; f < std::min (top, 30000.0); f += 500.0)
            frequencies.push_back (f);
        if (top > 30000.0)
            for (int k = 1; k <= 8; ++k)
                frequencies.push_back (30000.0 + (top - 30000.0) * k / 8.0);
        frequencies.push_back (top);

        ModelHost host;
        host.prepare (c.rate, blockSize);
        double lowest = 1000.0, highest = -1000.0, highestAbove = -1000.0, at = 0.0;
        for (double f : frequencies)
        {
            host.reset();
            const auto out = throughHost (host, tone (f, c.rate, length, 0.5));
            const double gainDb = db (fitTone (out, skip, f, c.rate).amplitude / 0.5);
            EXPECT_LE (gainDb, 0.5) << f << " Hz";
            if (f <= c.flatTop)
            {
                EXPECT_GE (gainDb, -0.5) << f << " Hz";
                lowest = std::min (lowest, gainDb);
                highest = std::max (highest, gainDb);
            }
            if (gainDb > highestAbove)
                highestAbove = gainDb, at = f;
        }
        std::cout << "[ figures  ] " << c.rate << " Hz: 20 Hz-" << c.flatTop << " Hz " << lowest << " ... " << highest
                  << " dB; up to " << top << " Hz at most " << highestAbove << " dB (at " << at << " Hz)\n";
    }
}

TEST (ModelHostConversion, UltrasoundAboveFortyEightKilohertzStaysOutOfTheAudioBand)
{
    for (double rate : rates)
    {
        if (rate <= 48000.0)
            continue;
        for (double f : { 30000.0, 0.45 * rate })
        {
            if (f >= 0.5 * rate)
                continue;
            SCOPED_TRACE (testing::Message() << rate << " Hz, tone at " << f << " Hz");
            ModelHost host;
            host.prepare (rate, blockSize);
            const int start = 8192;
            const auto y = throughHost (host, tone (f, rate, start + (1 << 15), 0.5));
            const double leak = largestComponent (y, start, rate, 20.0, 20000.0) / 0.5;
            std::cout << "[ figures  ] " << rate << " Hz, " << f << " Hz tone: largest in 20 Hz-20 kHz " << db (leak) << " dB\n";
            EXPECT_LT (db (leak), -70.0);
        }
    }
}
