# Debian's JUCE 7.0.5 refuses a bare major-version request, so ask for no version.
find_package(JUCE CONFIG REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3 REQUIRED)
# Test-only packages: the plug-in alone (BUILD_TESTING=OFF, KRAKEL_BUILD_BENCHMARKS=OFF)
# needs neither.
if(BUILD_TESTING)
    find_package(GTest REQUIRED)
endif()
if(KRAKEL_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
