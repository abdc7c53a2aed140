/*
 * Designs the host-rate filters around two Lagrange resampling stages. LagrangeResponse stores the
 * five weights at each offset a speed visits, and magnitude averages their complex responses;
 * designConversionFilter inverts that loss on a frequency grid into a Kaiser-windowed linear-phase
 * FIR. averagedChainResponse builds one impulse response for both interpolators in series from
 * lagrangeWeight, which designOutputEqualiser combines with firAmplitude of the input FIR to fit
 * 17 symmetric taps by weighted least squares.
 */
#include "dsp/ConversionFilters.h"

#include "dsp/Maths.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace conversion
{
LagrangeResponse::LagrangeResponse (double speed)
{
    // 256 offsets, one every 1021 (a prime) steps: over about 260,000 output samples,
    // so a speed very near 1, whose offset drifts slowly, is sampled over its whole
    // cycle, and a periodic pattern is not sampled in step with its period
    double pos = 1.0; // the interpolator's start position after reset
    for (int i = 0; i < 256 * 1021; ++i)
    {
        // Drops whole samples so pos stays in [0, 1); starting at 1 makes the first recorded
        // offset 0.
        while (pos >= 1.0)
            pos -= 1.0;
        if (i % 1021 == 0)
            offsets.push_back (pos);
        pos += speed;
    }
    for (double o : offsets)
        for (int m = -2; m <= 2; ++m)
        {
            // Lagrange basis weight of node m at fraction o; at o = 0 node 0 gets 1 and every
            // other node 0.
            double w = 1.0;
            for (int d = -2; d <= 2; ++d)
                if (d != m)
                    w *= (o - d) / double (m - d);
            weights.push_back (w);
        }
}

double LagrangeResponse::magnitude (double cycles) const
{
    double nodeRe[5], nodeIm[5];
    for (int m = -2; m <= 2; ++m)
    {
        nodeRe[m + 2] = std::cos (2.0 * dsp::pi * cycles * m);
        nodeIm[m + 2] = -std::sin (2.0 * dsp::pi * cycles * m);
    }
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < offsets.size(); ++k)
    {
        // sum over the nodes of w · e^{-j w m}, turned by e^{j w o}
        double sr = 0.0, si = 0.0;
        for (int m = 0; m < 5; ++m)
        {
            sr += weights[5 * k + size_t (m)] * nodeRe[m];
            si += weights[5 * k + size_t (m)] * nodeIm[m];
        }
        const double c = std::cos (2.0 * dsp::pi * cycles * offsets[k]), s = std::sin (2.0 * dsp::pi * cycles * offsets[k]);
        re += sr * c - si * s;
        im += sr * s + si * c;
    }
    // Magnitude of the mean complex response; when every offset is 0 it is exactly 1 at any
    // frequency.
    return std::hypot (re, im) / double (offsets.size());
}

std::vector<float> designConversionFilter (double rate, double lagrangeRate, double speed)
{
    constexpr double passEdge = 20000.0, cut = 24000.0, stopEdge = 28000.0;
    const bool lowPass = rate > lowPassAbove;
    int taps = shortTaps;
    double beta = 4.0;
    if (lowPass)
    {
        // Kaiser's estimate for 100 dB over the 8 kHz transition
        const double transition = 2.0 * dsp::pi * (stopEdge - passEdge) / rate;
        // At 96 kHz the transition is 0.524 rad, and 92 / (2.285 × 0.524) rounds up to 77; or-ing
        // 1 keeps the count odd so there is a centre tap.
        taps = static_cast<int> (std::ceil ((100.0 - 8.0) / (2.285 * transition))) | 1;
        beta = 10.0;
    }

    constexpr int grid = 2048;
    const int centre = taps / 2;
    const LagrangeResponse interpolator (speed);
    std::vector<double> h (static_cast<size_t> (taps), 0.0);
    for (int g = 0; g < grid; ++g)
    {
        const double f = (g + 0.5) / grid * rate * 0.5;
        if (lowPass && f >= cut)
            break;
        // Above 20 kHz the correction of 20 kHz is held, so the treble is not boosted further.
        const double loss = interpolator.magnitude (std::min (f, passEdge) / lagrangeRate);
        // Caps the boost at 4 (about 12 dB) where the interpolator's response falls low.
        const double wanted = 1.0 / std::max (loss, 0.25);
        for (int n = 0; n < taps; ++n)
            h[static_cast<size_t> (n)] += wanted * std::cos (2.0 * dsp::pi * f * (n - centre) / rate) / grid;
    }

    std::vector<float> out (static_cast<size_t> (taps));
    for (int n = 0; n < taps; ++n)
    {
        const double r = (n - centre) / double (centre);
        // Kaiser window over r from −1 to 1; beta is 10 for the long low-pass and 4 for the short
        // filter.
        const double window = dsp::besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / dsp::besselI0 (beta);
        out[static_cast<size_t> (n)] = static_cast<float> (h[static_cast<size_t> (n)] * window);
    }
    return out;
}

double lagrangeWeight (double s) noexcept
{
    if (s < -2.0 || s >= 3.0)
        return 0.0;
    // Example: s = 0.25 gives node 2, offset 0.25 and the weight 1.125 × 1.25 × 0.75 × 0.875 ≈
    // 0.923.
    const double whole = std::floor (s), offset = s - whole;
    const int node = 2 - static_cast<int> (whole); // 0 is the oldest of the five
    double w = 1.0;
    for (int j = 0; j < 5; ++j)
        if (j != node)
            w *= (2.0 + offset - j) / double (node - j);
    return w;
}

std::vector<double> averagedChainResponse (double rate, int primed)
{
    const double ratio = rate / 48000.0;
    int phases = 4096;
    bool listed = false;
    // For 44100 the gcd with 48000 is 300 and q is 147, so the 147 exact phases k / 147 are used;
    // otherwise 4096 midpoints.
    if (rate == std::floor (rate) && rate <= 1.0e9)
    {
        const auto whole = static_cast<long long> (rate);
        const long long q = whole / std::gcd (whole, 48000LL);
        if (q <= phases)
            phases = static_cast<int> (q), listed = true;
    }

    const double delay = 2.0 + primed; // model samples from an output instant back to x
    // Enough lags for the second interpolator's reach; at 44100 with primed 0, ratio 0.91875 gives
    // ceil (9.59) + 1 = 11.
    const int lags = static_cast<int> (std::ceil (5.0 + (delay + 3.0) * ratio)) + 1;
    std::vector<double> h (static_cast<size_t> (lags), 0.0);
    for (int p = 0; p < phases; ++p)
    {
        const double phase = listed ? p / double (phases) : (p + 0.5) / phases;
        // Stops once the first interpolator gives the impulse no weight, where its s reaches 3.
        for (int n = 0; ratio * (n + phase) - 2.0 < 3.0; ++n)
        {
            const double x = n + phase;
            const double up = lagrangeWeight (ratio * x - 2.0);
            // lags whose output instant lies within the second interpolator's reach of x
            for (int m = std::max (0, static_cast<int> (ratio * (x + delay - 2.0))); m < lags; ++m)
            {
                const double s = m / ratio - delay - x;
                if (s >= 3.0)
                    break;
                h[static_cast<size_t> (m)] += up * lagrangeWeight (s);
            }
        }
    }
    for (auto& v : h)
        v /= phases;
    return h;
}

double firAmplitude (const std::vector<float>& taps, double cycles)
{
    // Zero-phase sum about the middle tap, which is the amplitude only for symmetric taps.
    const int centre = static_cast<int> (taps.size()) / 2;
    double a = 0.0;
    for (int n = 0; n < static_cast<int> (taps.size()); ++n)
        a += taps[static_cast<size_t> (n)] * std::cos (2.0 * dsp::pi * cycles * (n - centre));
    return a;
}

std::vector<float> designOutputEqualiser (double rate, int primed, const std::vector<float>& inputFilter, double flatTop)
{
    const auto chain = averagedChainResponse (rate, primed);
    // Magnitude of the chain's transform times the input FIR's signed amplitude at the same
    // frequency.
    const auto reaching = [&] (double cycles)
    {
        double re = 0.0, im = 0.0;
        for (size_t m = 0; m < chain.size(); ++m)
        {
            re += chain[m] * std::cos (2.0 * dsp::pi * cycles * double (m));
            im -= chain[m] * std::sin (2.0 * dsp::pi * cycles * double (m));
        }
        return firAmplitude (inputFilter, cycles) * std::hypot (re, im);
    };

    constexpr int half = shortTaps / 2, unknowns = half + 1, grid = 1024;
    const double atTop = reaching (flatTop / rate);
    double normal[unknowns][unknowns + 1] = {};
    for (int g = 0; g < grid; ++g)
    {
        const double cycles = (g + 0.5) / grid * 0.5;
        const double reached = reaching (cycles);
        const bool flat = cycles * rate <= flatTop;
        // Above flatTop the target is reached / atTop, what an equaliser holding its flatTop gain
        // of 1 / atTop would give, capped at 1.
        const double target = flat ? 1.0 : std::min (1.0, reached / atTop);
        const double weight = flat ? 1.0 : 0.3;
        double basis[unknowns];
        for (int n = 0; n < unknowns; ++n)
            basis[n] = (n == 0 ? 1.0 : 2.0 * std::cos (2.0 * dsp::pi * cycles * n)) * reached;
        for (int i = 0; i < unknowns; ++i)
        {
            // Accumulates the weighted normal equations, with the right-hand side in the last
            // column.
            for (int j = 0; j < unknowns; ++j)
                normal[i][j] += weight * basis[i] * basis[j];
            normal[i][unknowns] += weight * basis[i] * target;
        }
    }

    // symmetric positive definite: elimination without pivoting
    for (int col = 0; col < unknowns; ++col)
        for (int row = col + 1; row < unknowns; ++row)
        {
            const double f = normal[row][col] / normal[col][col];
            for (int k = col; k <= unknowns; ++k)
                normal[row][k] -= f * normal[col][k];
        }
    double a[unknowns];
    for (int row = unknowns - 1; row >= 0; --row)
    {
        double v = normal[row][unknowns];
        for (int k = row + 1; k < unknowns; ++k)
            v -= normal[row][k] * a[k];
        a[row] = v / normal[row][row];
    }

    std::vector<float> taps (static_cast<size_t> (shortTaps));
    // Mirrors the nine solved values about the centre tap 8.
    for (int n = 0; n <= half; ++n)
        taps[static_cast<size_t> (half + n)] = taps[static_cast<size_t> (half - n)] = static_cast<float> (a[n]);
    return taps;
}
} // namespace conversion
