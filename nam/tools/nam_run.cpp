// nam_run MODEL.nam IN.f32 OUT.f32 [BLOCK]
// Runs a model file over raw little-endian float32 mono audio at 48 kHz, in blocks of
// BLOCK frames (default 64), after the same reset and prewarm the plug-in does.

#include "nam/nam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    // Three paths are required and BLOCK is optional. A wrong count exits with 2, the same code as
    // a bad BLOCK, which keeps usage errors apart from the 1 returned for failures while running.
    if (argc < 4 || argc > 5)
    {
        std::cerr << "usage: nam_run MODEL.nam IN.f32 OUT.f32 [BLOCK]\n"
                     "  IN/OUT: raw little-endian float32 mono at 48 kHz\n";
        return 2;
    }
    // atoi gives 0 for text that is not a number, so "abc" ends up at the check below and is
    // refused.
    const int block = argc == 5 ? std::atoi (argv[4]) : 64;
    if (block < 1)
    {
        std::cerr << "nam_run: BLOCK must be a positive number\n";
        return 2;
    }
    try
    {
        std::ifstream modelFile (argv[1], std::ios::binary);
        if (! modelFile)
            throw std::runtime_error (std::string ("cannot open ") + argv[1]);
        // At most one byte over the limit is read: enough to know the file is too long.
        constexpr auto limit = nam::limits::maxDocumentBytes;
        std::string text (limit + 1, '\0');
        modelFile.read (text.data(), static_cast<std::streamsize> (text.size()));
        // Keeps only the bytes actually read. A shorter file sets the stream's failbit, but gcount
        // still gives its true length.
        text.resize (static_cast<size_t> (modelFile.gcount()));
        if (text.size() > limit)
            throw std::runtime_error (std::string (argv[1]) + " is longer than a model document may be (" + std::to_string (limit) + " bytes)");
        const auto document = nam::parse_document (text);

        auto& registry = nam::ConfigParserRegistry::instance();
        // The parser must be registered before get_dsp builds the model. The has check stops the
        // shared registry from getting a second entry.
        if (! registry.has ("WaveNet"))
            registry.registerParser ("WaveNet", nam::wavenet::parse_config);
        auto dsp = nam::get_dsp (document);

        std::ifstream inFile (argv[2], std::ios::binary);
        if (! inFile)
            throw std::runtime_error (std::string ("cannot open ") + argv[2]);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (inFile)), std::istreambuf_iterator<char>());
        // Trailing bytes short of a whole float are dropped; for example, a 10-byte file gives 2
        // samples.
        std::vector<float> input (bytes.size() / sizeof (float));
        if (! input.empty())
            std::memcpy (input.data(), bytes.data(), input.size() * sizeof (float)); // host is little-endian
        std::vector<float> output (input.size());

        dsp->Reset (48000.0, block);
        for (size_t done = 0; done < input.size(); done += static_cast<size_t> (block))
        {
            // The last block may be shorter: 150 samples with BLOCK 64 run as 64, 64 and then 22.
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), input.size() - done));
            float* in = input.data() + done;
            float* out = output.data() + done;
            dsp->process (&in, &out, n);
        }

        std::ofstream outFile (argv[3], std::ios::binary);
        outFile.write (reinterpret_cast<const char*> (output.data()),
                       static_cast<std::streamsize> (output.size() * sizeof (float)));
        // This check comes after the write, so a file that could not be opened and a failed write
        // are both reported.
        if (! outFile)
            throw std::runtime_error (std::string ("cannot write ") + argv[3]);
        std::cerr << "nam_run: " << input.size() << " samples\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "nam_run: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
