#include "engine/ModelHost.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Response that juce::LagrangeInterpolator (5 points, nodes two below to two above the
// input sample before the output instant) gives a tone at `cycles` per input sample when
// it steps by `speed` input samples per output sample: the mean over the fractional
// offsets it actually visits of their fractional-delay responses, referred to the ideal
// delay. At an integer speed it only visits offset 0 (no loss at all); at a speed of 1/2
// it alternates 0 and 1/2; at most others the offsets cover the unit interval.
struct LagrangeResponse
{
    std::vector<double> offsets;
    std::vector<double> weights; // per offset, the five Lagrange weights of nodes -2 ... 2

    explicit LagrangeResponse (double speed)
    {
        // 256 offsets, one every 1021 (a prime) steps: over about 260,000 output samples,
        // so a speed very near 1, whose offset drifts slowly, is sampled over its whole
        // cycle, and a periodic pattern is not sampled in step with its period
        double pos = 1.0; // the interpolator's start position after reset
        for (int i = 0; i < 256 * 1021; ++i)
        {
            while (pos >= 1.0)
                pos -= 1.0;
            if (i % 1021 == 0)
                offsets.push_back (pos);
            pos += speed;
        }
        for (double o : offsets)
            for (int m = -2; m <= 2; ++m)
            {
                double w = 1.0;
                for (int d = -2; d <= 2; ++d)
                    if (d != m)
                        w *= (o - d) / double (m - d);
                weights.push_back (w);
            }
    }

    double magnitude (double cycles) const
    {
        double nodeRe[5], nodeIm[5];
        for (int m = -2; m <= 2; ++m)
        {
            nodeRe[m + 2] = std::cos (2.0 * pi * cycles * m);
            nodeIm[m + 2] = -std::sin (2.0 * pi * cycles * m);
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
            const double c = std::cos (2.0 * pi * cycles * offsets[k]), s = std::sin (2.0 * pi * cycles * offsets[k]);
            re += sr * c - si * s;
            im += sr * s + si * c;
        }
        return std::hypot (re, im) / double (offsets.size());
    }
};

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Above this host rate the conversion FIRs also low-pass at 24 kHz (28 kHz, where their
// stop band starts, is then below the host's Nyquist frequency).
constexpr double lowPassAbove = 56000.0;
constexpr int shortTaps = 17; // the equalisers at and below lowPassAbove

// Linear-phase FIR at `rate` that undoes the treble loss of a Lagrange interpolator
// reading `lagrangeRate` at `speed` up to 20 kHz and, above lowPassAbove, cuts at 24 kHz:
// flat to 20 kHz, more than 90 dB down from 28 kHz on (what would fold below 20 kHz at
// 48 kHz, and the first images of the 48 kHz output). Kaiser-windowed frequency-sampling
// design; at lower rates a short 17-tap equaliser.
std::vector<float> designConversionFilter (double rate, double lagrangeRate, double speed)
{
    constexpr double passEdge = 20000.0, cut = 24000.0, stopEdge = 28000.0;
    const bool lowPass = rate > lowPassAbove;
    int taps = shortTaps;
    double beta = 4.0;
    if (lowPass)
    {
        // Kaiser's estimate for 100 dB over the 8 kHz transition
        const double transition = 2.0 * pi * (stopEdge - passEdge) / rate;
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
        const double loss = interpolator.magnitude (std::min (f, passEdge) / lagrangeRate);
        const double wanted = 1.0 / std::max (loss, 0.25);
        for (int n = 0; n < taps; ++n)
            h[static_cast<size_t> (n)] += wanted * std::cos (2.0 * pi * f * (n - centre) / rate) / grid;
    }

    std::vector<float> out (static_cast<size_t> (taps));
    for (int n = 0; n < taps; ++n)
    {
        const double r = (n - centre) / double (centre);
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        out[static_cast<size_t> (n)] = static_cast<float> (h[static_cast<size_t> (n)] * window);
    }
    return out;
}

// Weight that juce::LagrangeInterpolator gives an input sample lying s input samples
// before the instant it interpolates: its five nodes run from two below to two above the
// sample before the instant, so s lies in [-2, 3); 0 elsewhere.
double lagrangeWeight (double s) noexcept
{
    if (s < -2.0 || s >= 3.0)
        return 0.0;
    const double whole = std::floor (s), offset = s - whole;
    const int node = 2 - static_cast<int> (whole); // 0 is the oldest of the five
    double w = 1.0;
    for (int j = 0; j < 5; ++j)
        if (j != node)
            w *= (2.0 + offset - j) / double (node - j);
    return w;
}

// Impulse response, in host samples from lag 0, of the two interpolators in a row (the
// model stage copying), averaged over the phases they run through: the part of the chain
// that leaves a tone at its own frequency. Below 48 kHz it includes the first
// interpolator's images that the second folds back onto the tone, which undo part of
// their treble loss (at 32 kHz half of it), so the losses of the two alone overstate it.
//
// Model sample n is taken at host position n * ratio - 2, and host output t at model
// position t / ratio - 2 - primed (two nodes behind the newest sample in each, and the
// primed samples in front of the first model sample). The response to an impulse at host
// sample i then depends only on the phase d = frac (-i / ratio): at lag m it is the sum
// over model positions x = n + d of w (ratio * x - 2) * w (m / ratio - 2 - primed - x).
// The phases are k / q for 48000 / rate = p / q in lowest terms, or spread evenly when
// that pattern is long (or the rate not whole).
std::vector<double> averagedChainResponse (double rate, int primed)
{
    const double ratio = rate / 48000.0;
    int phases = 4096;
    bool listed = false;
    if (rate == std::floor (rate) && rate <= 1.0e9)
    {
        const auto whole = static_cast<long long> (rate);
        const long long q = whole / std::gcd (whole, 48000LL);
        if (q <= phases)
            phases = static_cast<int> (q), listed = true;
    }

    const double delay = 2.0 + primed; // model samples from an output instant back to x
    const int lags = static_cast<int> (std::ceil (5.0 + (delay + 3.0) * ratio)) + 1;
    std::vector<double> h (static_cast<size_t> (lags), 0.0);
    for (int p = 0; p < phases; ++p)
    {
        const double phase = listed ? p / double (phases) : (p + 0.5) / phases;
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

// Amplitude of a symmetric FIR at `cycles` per sample (signed, its linear phase removed).
double firAmplitude (const std::vector<float>& taps, double cycles)
{
    const int centre = static_cast<int> (taps.size()) / 2;
    double a = 0.0;
    for (int n = 0; n < static_cast<int> (taps.size()); ++n)
        a += taps[static_cast<size_t> (n)] * std::cos (2.0 * pi * cycles * (n - centre));
    return a;
}

// Output equaliser for a host rate without the low-pass: the 17 symmetric taps whose
// amplitude, times what reaches them (the input FIR's amplitude times the interpolators'
// averaged response), comes closest in least squares to 1 up to `flatTop` and, above it,
// to what holding the correction of flatTop would give, never more than 1 (the chain
// keeps falling there), weighted 0.3 so that the flat band comes first.
std::vector<float> designOutputEqualiser (double rate, int primed, const std::vector<float>& inputFilter, double flatTop)
{
    const auto chain = averagedChainResponse (rate, primed);
    const auto reaching = [&] (double cycles)
    {
        double re = 0.0, im = 0.0;
        for (size_t m = 0; m < chain.size(); ++m)
        {
            re += chain[m] * std::cos (2.0 * pi * cycles * double (m));
            im -= chain[m] * std::sin (2.0 * pi * cycles * double (m));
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
        const double target = flat ? 1.0 : std::min (1.0, reached / atTop);
        const double weight = flat ? 1.0 : 0.3;
        double basis[unknowns];
        for (int n = 0; n < unknowns; ++n)
            basis[n] = (n == 0 ? 1.0 : 2.0 * std::cos (2.0 * pi * cycles * n)) * reached;
        for (int i = 0; i < unknowns; ++i)
        {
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
    for (int n = 0; n <= half; ++n)
        taps[static_cast<size_t> (half + n)] = taps[static_cast<size_t> (half - n)] = static_cast<float> (a[n]);
    return taps;
}
} // namespace

bool ensureWaveNetRegistered()
{
    static const std::string name = "WaveNet";

    // Another part of the process may have registered it first (then registering
    // again throws); either way only the final look-up matters.
    try
    {
        auto& registry = nam::ConfigParserRegistry::instance();
        if (! registry.has (name))
            registry.registerParser (name, [] (const nlohmann::json& config, double sampleRate)
                                     { return nam::wavenet::parse_config (config, sampleRate); });
    }
    catch (...)
    {
    }

    try
    {
        return nam::ConfigParserRegistry::instance().has (name);
    }
    catch (...)
    {
        return false;
    }
}

bool ModelHost::loadModel (const char* text, size_t size)
{
    // Once per process; thread-safe static initialisation keeps two instances that are
    // constructed at the same time from registering twice. Loading goes on regardless.
    static const bool waveNetRegistered = ensureWaveNetRegistered();
    juce::ignoreUnused (waveNetRegistered);

    try
    {
        modelJson.assign (text != nullptr ? text : "", text != nullptr ? size : 0);
        // The library refuses a text over its size limit before parsing any of it.
        model = nam::get_dsp (nam::parse_document (modelJson));
    }
    catch (...)
    {
        model.reset();
    }

    if (model == nullptr)
        modelJson.clear();

    return model != nullptr;
}

void ModelHost::prepare (double sampleRate, int maximumBlockSize)
{
    hostRate = sampleRate;
    ratio = sampleRate / 48000.0;
    resampling = std::abs (sampleRate - 48000.0) > 0.5;

    maxBlockSize = std::max (16, maximumBlockSize);
    // Enough model-rate frames for one host chunk, with headroom for the interpolator's
    // fractional position.
    modelBlockSize = static_cast<int> (std::ceil (maxBlockSize / ratio)) + 16;

    if (model != nullptr)
        model->Reset (48000.0, modelBlockSize);

    // The downsampler starts on enough silence that it never runs short (padding would put
    // zeros into the stream): a chunk of n asks for ceil (n / ratio) + 2 model samples,
    // and what the upsampler has made by then, keeping two or three host samples in hand,
    // can fall short of that by anything less than 2 / ratio + 4. That is 8 from 24 kHz up;
    // below, one host sample spans more than two model samples and more is needed.
    primedSamples = std::max (8, static_cast<int> (std::ceil (2.0 / ratio)) + 4);

    inputFifo.assign (static_cast<size_t> (2 * maxBlockSize + 64), 0.0f);
    modelInput.assign (static_cast<size_t> (modelBlockSize + 64), 0.0f);
    modelOutput.assign (static_cast<size_t> (modelBlockSize + 64), 0.0f);
    outputFifo.assign (static_cast<size_t> (3 * modelBlockSize + 128), 0.0f);

    if (resampling)
    {
        // in front of the upsampler the interpolator runs at the host rate, after the
        // downsampler at 48 kHz
        inputFilter = designConversionFilter (sampleRate, sampleRate, ratio);
        outputFilter = sampleRate > lowPassAbove ? designConversionFilter (sampleRate, 48000.0, 1.0 / ratio)
                                                 : designOutputEqualiser (sampleRate, primedSamples, inputFilter, flatBandTop (sampleRate));
    }
    else
    {
        inputFilter.clear();
        outputFilter.clear();
    }
    inputFilterState.assign (inputFilter.empty() ? 0 : inputFilter.size() - 1 + static_cast<size_t> (maxBlockSize), 0.0f);
    outputFilterState.assign (outputFilter.empty() ? 0 : outputFilter.size() - 1 + static_cast<size_t> (maxBlockSize), 0.0f);

    latencySamples = resampling ? measureLatency() : 0;

    reset();
}

void ModelHost::reset()
{
    upsampler.reset();
    downsampler.reset();
    std::fill (inputFilterState.begin(), inputFilterState.end(), 0.0f);
    std::fill (outputFilterState.begin(), outputFilterState.end(), 0.0f);
    inputCount = 0;

    // The downsampler starts on a few model-rate samples of silence, so that it always
    // has the input it needs even when the upsampler has produced a little less.
    std::fill (outputFifo.begin(), outputFifo.end(), 0.0f);
    outputCount = std::min (primedSamples, static_cast<int> (outputFifo.size()));
}

void ModelHost::process (float* samples, int numSamples)
{
    if (! resampling)
    {
        for (int offset = 0; offset < numSamples;)
        {
            const int chunk = std::min (modelBlockSize, numSamples - offset);
            std::copy_n (samples + offset, chunk, modelInput.data());
            runModel (modelInput.data(), samples + offset, chunk);
            offset += chunk;
        }
        return;
    }

    for (int offset = 0; offset < numSamples;)
    {
        const int chunk = std::min (maxBlockSize, numSamples - offset);
        processResampled (samples + offset, chunk);
        offset += chunk;
    }
}

void ModelHost::runModel (const float* input, float* output, int numSamples)
{
    if (! measuring && model != nullptr)
    {
        for (int offset = 0; offset < numSamples;)
        {
            const int chunk = std::min (modelBlockSize, numSamples - offset);
            float* inputs[1] = { const_cast<float*> (input + offset) };
            float* outputs[1] = { output + offset };
            model->process (inputs, outputs, chunk);
            offset += chunk;
        }
        return;
    }

    if (input != output && numSamples > 0)
        std::memmove (output, input, static_cast<size_t> (numSamples) * sizeof (float));
}

void ModelHost::processResampled (float* samples, int numSamples)
{
    const int inputCapacity = static_cast<int> (inputFifo.size());
    const int outputCapacity = static_cast<int> (outputFifo.size());

    // Input FIFO: drop what the upsampler left unconsumed rather than overflow.
    if (inputCount + numSamples > inputCapacity)
        inputCount = 0;
    runFilter (inputFilter, inputFilterState, samples, inputFifo.data() + inputCount, numSamples);
    inputCount += numSamples;

    // Model-rate samples the upsampler can make from what is held, keeping two input
    // samples in hand for its fractional position.
    int modelSamples = inputCount > 2 ? static_cast<int> (std::floor ((inputCount - 2) / ratio)) : 0;
    modelSamples = std::min (modelSamples, modelBlockSize);

    if (modelSamples > 0)
    {
        const int used = upsampler.process (ratio, inputFifo.data(), modelInput.data(), modelSamples);
        const int consumed = std::min (used, inputCount);
        std::memmove (inputFifo.data(), inputFifo.data() + consumed,
                      static_cast<size_t> (inputCount - consumed) * sizeof (float));
        inputCount -= consumed;

        runModel (modelInput.data(), modelOutput.data(), modelSamples);

        if (outputCount + modelSamples <= outputCapacity)
        {
            std::copy_n (modelOutput.data(), modelSamples, outputFifo.data() + outputCount);
            outputCount += modelSamples;
        }
    }

    // The downsampler needs about numSamples / ratio model-rate samples; pad with
    // silence if fewer are held.
    const int needed = static_cast<int> (std::ceil (numSamples * (1.0 / ratio))) + 2;
    if (outputCount < needed)
    {
        std::fill (outputFifo.data() + outputCount, outputFifo.data() + needed, 0.0f);
        outputCount = needed;
    }

    const int used = downsampler.process (1.0 / ratio, outputFifo.data(), samples, numSamples);
    const int consumed = std::min (used, outputCount);
    std::memmove (outputFifo.data(), outputFifo.data() + consumed,
                  static_cast<size_t> (outputCount - consumed) * sizeof (float));
    outputCount -= consumed;

    runFilter (outputFilter, outputFilterState, samples, samples, numSamples);
}

void ModelHost::runFilter (const std::vector<float>& taps, std::vector<float>& state,
                           const float* in, float* out, int numSamples) noexcept
{
    const int length = static_cast<int> (taps.size());
    if (length == 0)
    {
        if (in != out)
            std::memmove (out, in, static_cast<size_t> (numSamples) * sizeof (float));
        return;
    }

    // history, then the new samples; the taps are symmetric, so no reversal is needed
    float* x = state.data();
    std::copy_n (in, numSamples, x + length - 1);
    std::fill_n (out, numSamples, 0.0f);
    // tap-outer order: the inner loop has no reduction and vectorises
    for (int k = 0; k < length; ++k)
    {
        const float c = taps[static_cast<size_t> (k)];
        const float* src = x + k;
        for (int i = 0; i < numSamples; ++i)
            out[i] += c * src[i];
    }
    std::memmove (x, x + numSamples, static_cast<size_t> (length - 1) * sizeof (float));
}

int ModelHost::measureLatency()
{
    measuring = true;
    reset();

    // The impulse response's centre of gravity is its delay at low frequencies, also
    // where an impulse falls between the interpolators' output instants (at 4 times
    // 48 kHz the largest output sample alone would miss it).
    const int chunk = std::min (64, maxBlockSize);
    std::vector<float> buffer (static_cast<size_t> (chunk));

    double sum = 0.0, moment = 0.0;
    for (int pos = 0; pos < 4096; pos += chunk)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        if (pos == 0)
            buffer[0] = 1.0f;

        processResampled (buffer.data(), chunk);

        for (int i = 0; i < chunk; ++i)
        {
            sum += buffer[static_cast<size_t> (i)];
            moment += double (pos + i) * buffer[static_cast<size_t> (i)];
        }
    }

    measuring = false;
    return std::abs (sum) > 0.5 ? static_cast<int> (std::lround (moment / sum)) : 0;
}
