// krakel-host render on files with damaged or extreme headers: it refuses what it cannot
// do with one line and a failing exit code, and never exits 0 without writing its output.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RunHost.h"
#include "Vst3ModuleFixture.h"
#include "Wav.h"

using namespace krakelhost;

namespace
{
class KrakelHost : public ::testing::Test
{
protected:
    void SetUp() override { std::filesystem::create_directories (dir); }
    void TearDown() override { std::filesystem::remove_all (dir); }

    // A mono sine of the given length, written at the given rate.
    std::string input (double rate, size_t frames)
    {
        Audio audio;
        audio.sampleRate = rate;
        audio.channels.assign (1, std::vector<float> (frames));
        for (size_t i = 0; i < frames; ++i)
            audio.channels[0][i] = 0.2f * static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
        const auto path = (dir / ("in-" + std::to_string (++files) + ".wav")).string();
        std::string error;
        EXPECT_TRUE (writeWav (path, audio, error)) << error;
        return path;
    }

    krakeltest::HostRun render (const std::string& in, const std::string& out, const std::vector<std::string>& options)
    {
        std::vector<std::string> args { "render", krakeltest::bundlePath(), in, out };
        args.insert (args.end(), options.begin(), options.end());
        return krakeltest::runHost (args, dir);
    }

    // A failed run: a clean exit with code 1, one line naming `expected`, no output file.
    void expectRefusal (const krakeltest::HostRun& run, const std::string& out, const std::string& expected)
    {
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE (run.err.find (expected), std::string::npos) << run.err;
        if (out.rfind ("/dev/", 0) != 0)
            EXPECT_FALSE (std::filesystem::exists (out)) << out;
    }

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("krakel-host-" + std::to_string (::getpid()));
    const std::string out = (dir / "out.wav").string();
    int files = 0;
};

// A damaged header's rate is no reason to make 48,000 frames of each one, or none.
TEST_F (KrakelHost, RefusesToResampleFromARateThePluginDoesNotRun)
{
    const struct
    {
        double rate;
        const char* message;
    } rows[] = {
        { 1.0, "from 1 Hz" },
        { 7999.0, "from 7999 Hz" },
        { 16000.0, "from 16000 Hz" },
        { 4294967295.0, "from 4294967295 Hz" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.message);
        expectRefusal (render (input (row.rate, 10), out, { "--rate", "48000", "--resample" }), out, row.message);
    }
}

TEST_F (KrakelHost, ResamplesFromRatesThePluginRuns)
{
    const struct
    {
        double from;
        size_t frames;
        const char* to;
        size_t expected;
    } rows[] = {
        { 44100.0, 441, "48000", 480 },
        { 192000.0, 19200, "44100", 4410 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.from);
        const auto run = render (input (row.from, row.frames), out, { "--rate", row.to, "--resample" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        Audio result;
        std::string error;
        ASSERT_TRUE (readWav (out, result, error)) << error;
        EXPECT_EQ (result.numFrames(), row.expected);
        std::filesystem::remove (out);
    }
}

TEST_F (KrakelHost, NeverSucceedsWithoutWritingItsOutput)
{
    const auto in = input (48000.0, 100);
    const struct
    {
        std::string in, out;
        std::vector<std::string> options;
        std::string message;
    } rows[] = {
        { input (192000.0, 10), out, { "--rate", "8000", "--resample" }, "leaves no audio frames" },
        { in, "/dev/full", {}, "cannot write /dev/full" },
        { in, (dir / "missing" / "out.wav").string(), {}, "cannot write" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.message);
        expectRefusal (render (row.in, row.out, row.options), row.out, row.message);
    }
}

// 5,600,000 frames at 44.1 kHz become 537,600,000 at 4233.6 kHz: 4.3 GB of stereo float,
// more than a WAV file's 32-bit sizes hold. Refused before anything is converted.
TEST_F (KrakelHost, RefusesAnOutputTooLongForAWavFile)
{
    expectRefusal (render (input (44100.0, 5600000), out, { "--rate", "4233600", "--resample" }), out, "too long for a WAV file");
}
} // namespace

// Arguments the program does not take: one line that says what is wrong and how it is
// called, and exit code 1, as for every other failure.
TEST_F (KrakelHost, RefusesBadArgumentsWithOneLineAndExitCode1)
{
    const auto in = input (48000.0, 100);
    const auto bundle = krakeltest::bundlePath();
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        { {}, "no command" },
        { { "play", bundle }, "unknown command 'play'" },
        { { "info" }, "info needs a bundle" },
        { { "render", bundle, in }, "render needs a bundle, an input and an output file" },
        { { "render", bundle, in, out, "--loud" }, "unknown option '--loud'" },
        { { "render", bundle, in, out, "--rate" }, "--rate needs a value" },
        { { "render", bundle, in, out, "--set" }, "--set needs a value" },
        { { "render", bundle, in, out, "--block", "0" }, "--block needs a whole number" },
        { { "render", "/nonexistent/Krakel.vst3", in, out }, "cannot load" },
        { { "info", "/nonexistent/Krakel.vst3" }, "cannot load" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.message);
        const auto run = krakeltest::runHost (row.args, dir);
        expectRefusal (run, out, row.message);
        EXPECT_EQ (run.err.rfind ("krakel-host: ", 0), 0u) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out;
    }
    // What is wrong with the call is followed by how it is made.
    EXPECT_NE (krakeltest::runHost ({ "render" }, dir).err.find ("; usage: krakel-host info BUNDLE | krakel-host render BUNDLE"), std::string::npos);
}
