// Fuzz target: any bytes as a model file. Parsing may fail with a JSON exception (or a
// std::runtime_error for text over the size limit, which the -max_len of scripts/test.sh
// stays far below) and loading with std::runtime_error; anything else (another exception,
// a crash, a leak, a sanitizer report, a hang, a large allocation) is a finding. A model
// that loads is reset and run for a few blocks. (Its output may be inf or NaN: finite
// weights can still overflow a sum, which is the file's own affair.)

#include "nam/nam.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const bool registered = []
    {
        nam::ConfigParserRegistry::instance().registerParser ("WaveNet", nam::wavenet::parse_config);
        return true;
    }();
    (void)registered;

    nlohmann::json document;
    try
    {
        document = nam::parse_document ({ reinterpret_cast<const char*> (data), size });
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }

    std::unique_ptr<nam::DSP> dsp;
    try
    {
        dsp = nam::get_dsp (document);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }

    float in[37], out[37];
    float* pin = in;
    float* pout = out;
    dsp->Reset (48000.0, 37);
    for (int block = 0; block < 3; ++block)
    {
        for (int i = 0; i < 37; ++i)
            in[i] = 0.25f * std::sin (0.1f * static_cast<float> (37 * block + i));
        dsp->process (&pin, &pout, block == 1 ? 16 : 37);
    }
    return 0;
}
