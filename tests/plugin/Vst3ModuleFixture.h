#pragma once

// The built Krakel.vst3, loaded once per test suite through the project's VST3 host, as a
// DAW loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "StateBlockBytes.h"
#include "Vst3Host.h"

namespace krakeltest
{
inline std::string bundlePath()
{
    // …/Krakel.vst3/Contents/x86_64-linux/Krakel.so
    return std::filesystem::path (KRAKEL_VST3_BINARY).parent_path().parent_path().parent_path().string();
}

class LoadedModule : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        module = krakelhost::Module::load (bundlePath(), error);
        ASSERT_NE (module, nullptr) << error;
    }

    static void TearDownTestSuite() { module.reset(); }

    static std::unique_ptr<krakelhost::Instance> newInstance()
    {
        std::string error;
        auto instance = krakelhost::Instance::create (*module, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static inline std::unique_ptr<krakelhost::Module> module;
};

// The text of a root attribute in a saved component state; nothing when there is none.
inline std::optional<std::string> savedRootAttribute (const std::vector<uint8_t>& state, const std::string& name)
{
    const auto xml = krakelhost::xmlFromJuceState (state);
    std::smatch match;
    if (! xml || ! std::regex_search (*xml, match, std::regex (" " + name + "=\"([^\"]*)\"")))
        return std::nullopt;
    return match[1].str();
}
} // namespace krakeltest
