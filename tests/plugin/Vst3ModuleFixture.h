#pragma once

// The built Krakel.vst3, loaded once per test suite through the project's VST3 host, as a
// DAW loads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

    static inline std::unique_ptr<krakelhost::Module> module;
};
} // namespace krakeltest
