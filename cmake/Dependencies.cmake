# Debian's JUCE 7.0.5 refuses a bare major-version request, so ask for no version.
find_package(JUCE CONFIG REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
