// What the library allocates: process() nothing (global operator new is counted, and
// Eigen's own allocation trap, EIGEN_RUNTIME_NO_MALLOC, armed in this test build, aborts
// on any Eigen heap use); reading a model document's text no more than its size limit allows.

#include "TestSupport.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
// Heap bytes held through operator new since counting began, and the most at once.
std::atomic<long long> liveBytes { 0 }, peakBytes { 0 };

void countFree (void* p)
{
    if (p != nullptr && counting.load())
        liveBytes -= static_cast<long long> (malloc_usable_size (p));
}
} // namespace

void* operator new (std::size_t size)
{
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    if (counting.load())
    {
        ++allocations;
        const auto live = liveBytes += static_cast<long long> (malloc_usable_size (p));
        for (auto peak = peakBytes.load(); live > peak && ! peakBytes.compare_exchange_weak (peak, live);)
        {
        }
    }
    return p;
}
void operator delete (void* p) noexcept
{
    countFree (p);
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    countFree (p);
    std::free (p);
}

namespace
{
// The most heap bytes that parsing the text held at once; whether it parsed, or the refusal.
struct Parse
{
    long long peakBytes = 0;
    std::string error;
};

Parse parseCounted (const std::string& text)
{
    Parse result;
    liveBytes = peakBytes = 0;
    counting = true;
    try
    {
        const auto document = nam::parse_document (text);
    }
    catch (const std::exception& e)
    {
        result.error = e.what();
    }
    counting = false;
    result.peakBytes = peakBytes.load();
    return result;
}

// `unit` repeated (comma separated) inside `open` ... `close`, exactly `size` bytes long
// (space padded).
std::string repeated (const std::string& open, const std::string& unit, const std::string& close, size_t size)
{
    std::string text = open + unit;
    while (text.size() + 1 + unit.size() + close.size() <= size)
        text += "," + unit;
    text += close;
    return text + std::string (size - text.size(), ' ');
}
} // namespace

TEST (Allocation, ProcessAllocatesNothing)
{
    namtest::registerWaveNet();
    const std::vector<std::vector<namtest::ArraySpec>> shapes {
        namtest::embeddedShape (false),
        namtest::embeddedShape (true),
        { { 1, 1, 3, 5, 2, { 1, 3, 7 }, true, false }, { 5, 1, 1, 3, 4, { 2, 5 }, false, true } }
    };
    auto input = namtest::testSignal (5000, 4);
    std::vector<float> output (input.size());
    for (const auto& shape : shapes)
    {
        auto dsp = nam::get_dsp (namtest::makeRandomDocument (shape, 8));
        for (int block : { 1, 64, 512, 2048 })
        {
            dsp->Reset (48000.0, block);
            allocations = 0;
            counting = true;
            Eigen::internal::set_is_malloc_allowed (false);
            for (size_t done = 0; done + static_cast<size_t> (block) <= input.size(); done += block)
            {
                float* in = input.data() + done;
                float* out = output.data() + done;
                dsp->process (&in, &out, block);
            }
            Eigen::internal::set_is_malloc_allowed (true);
            counting = false;
            EXPECT_EQ (allocations.load(), 0) << "block " << block;
        }
    }
}

// A document's tree costs many times its text, so text over the size limit is refused
// before any of it is parsed: the refusal holds little more than its message.
TEST (ModelDocument, TextOverTheSizeLimitIsRefusedBeforeParsing)
{
    constexpr auto limit = nam::limits::maxDocumentBytes;
    const auto zeros = repeated ("[", "0", "]", limit + 1);
    const auto refused = parseCounted (zeros);
    EXPECT_EQ (refused.error, "Model document of " + std::to_string (limit + 1) + " bytes; the limit is " + std::to_string (limit));
    EXPECT_LT (refused.peakBytes, 1024);

    // At the limit: a valid model (padded with spaces) loads.
    namtest::registerWaveNet();
    auto model = namtest::makeRandomDocument (namtest::embeddedShape(), 5).dump (4);
    model.resize (limit, ' ');
    EXPECT_NE (nam::get_dsp (nam::parse_document (model)), nullptr);
}

// Texts at the limit that make the costliest trees found: parsing holds at most 32 bytes
// per byte of text at once (empty objects; nam/README.md, "Limits").
TEST (ModelDocument, TextAtTheSizeLimitCostsABoundedAmountToParse)
{
    constexpr auto limit = nam::limits::maxDocumentBytes;
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        { "zeros", repeated ("[", "0", "]", limit) },
        { "empty objects", repeated ("[", "{}", "]", limit) },
        { "empty arrays", repeated ("[", "[]", "]", limit) },
        { "empty strings", repeated ("[", "\"\"", "]", limit) },
        { "objects of one key", repeated ("[", "{\"\":0}", "]", limit) },
        { "nested arrays", std::string (limit / 2, '[') + std::string (limit / 2, ']') },
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ (c.text.size(), limit) << c.what;
        const auto parsed = parseCounted (c.text);
        EXPECT_EQ (parsed.error, "") << c.what;
        EXPECT_LE (parsed.peakBytes, 33 * static_cast<long long> (limit))
            << c.what << ": " << static_cast<double> (parsed.peakBytes) / static_cast<double> (limit) << " bytes per byte of text";
    }
}
