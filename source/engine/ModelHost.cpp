#include "engine/ModelHost.h"

#include "dsp/ConversionFilters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>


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
        inputFilter = conversion::designConversionFilter (sampleRate, sampleRate, ratio);
        outputFilter = sampleRate > conversion::lowPassAbove ? conversion::designConversionFilter (sampleRate, 48000.0, 1.0 / ratio)
                                                 : conversion::designOutputEqualiser (sampleRate, primedSamples, inputFilter, flatBandTop (sampleRate));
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
