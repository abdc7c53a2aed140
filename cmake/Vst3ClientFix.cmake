# JUCE 7.0.5's VST3 client has faults that a host or a damaged project can trigger; the
# module is built from a copy of the client with them mended:
#
# - It trusts the size field of the "JUCEPrivateData" trailer of a stored component
#   state: a wrong size makes it read outside the data and crash the host. The size is
#   checked against the data first (a state that fails the check is ignored, like any
#   other damaged state).
# - It hands the trailer to ValueTree::readFromData, which believes every count in it: a
#   damaged count blocks the host for a minute, allocates gigabytes or overflows an int.
#   The trailer is checked first (krakelPrivateDataIsSound, defined by the plug-in:
#   bounded size, counts and nesting); a trailer that fails is ignored and the plug-in's
#   own state still loads.
# - It processes calls with a negative sample count, or with a bus array missing while
#   its count is not zero, and reads and writes out of bounds. Such a call is refused
#   with kInvalidArgument before the buffers are touched (krakelProcessCallIsValid).
# - It copies a bus's channel mapping (which holds a std::vector) by value on every
#   process call, so every audio block allocates and frees. It takes a reference now.
# - It copies each block into scratch buffers sized for the block size announced in
#   setupProcessing; a host that sends a longer block overruns them. Such a block is
#   processed in consecutive pieces of the announced size.
# - It accepts any sample rate in setupProcessing. It asks the plug-in now
#   (krakelSupportsSampleRate, defined by the processor) and refuses the set-up when
#   the plug-in cannot run at that rate.
#
# Every fix is applied only when the client's text matches 7.0.5's; if one does not, the
# version differs and its own client is built unchanged.
set(_client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_common_header "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(_fixed_dir "${CMAKE_BINARY_DIR}/juce_vst3_client")

file(READ "${_client_dir}/VST3/juce_VST3_Wrapper.cpp" _wrapper)
file(READ "${_common_header}" _common)
set(_client_matches TRUE)

# _krakel_fix(<variable> <old text> <new text>): replaces the one occurrence of the old
# text, or marks the client as not matching.
macro(_krakel_fix _var _old _new)
    string(FIND "${${_var}}" "${_old}" _first)
    string(FIND "${${_var}}" "${_old}" _last REVERSE)
    if(_first EQUAL -1 OR NOT _first EQUAL _last)
        set(_client_matches FALSE)
    else()
        string(REPLACE "${_old}" "${_new}" ${_var} "${${_var}}")
    endif()
endmacro()

# The private-data trailer: its size, then its content.
_krakel_fix(_wrapper
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)"
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0 && krakelPrivateDataIsSound (buffer + size, (size_t) privateDataSize))")

# Calls that break the VST3 rules: refused before anything is read or written.
_krakel_fix(_wrapper
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
"
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;

        if (! krakelProcessCallIsValid (data))
            return kInvalidArgument;
")

# The channel mapping, by reference; the wrapper includes the mended header copy.
_krakel_fix(_common
"            const auto mapping = map[busIndex];"
"            const auto& mapping = map[busIndex];")
_krakel_fix(_wrapper
"#include <juce_audio_processors/format_types/juce_VST3Common.h>"
"#include \"juce_VST3Common.h\"")

# The sample rate: the plug-in decides.
_krakel_fix(_wrapper
"        if (canProcessSampleSize (newSetup.symbolicSampleSize) != kResultTrue)
            return kResultFalse;

        processSetup = newSetup;"
"        if (canProcessSampleSize (newSetup.symbolicSampleSize) != kResultTrue)
            return kResultFalse;

        if (! krakelSupportsSampleRate (newSetup.sampleRate))
            return kResultFalse;

        processSetup = newSetup;")
_krakel_fix(_wrapper
"#endif

namespace juce
{

using namespace Steinberg;"
"#endif

// Defined by the plug-in: whether it can run at this sample rate.
bool krakelSupportsSampleRate (double sampleRate);

// Defined by the plug-in: whether a stored JUCEPrivateData trailer is safe to read.
bool krakelPrivateDataIsSound (const void* data, size_t size);

// A negative sample or bus count, a bus array missing while its count is not zero, or a
// bus with a negative channel count: the buffer code would read and write out of bounds.
static bool krakelProcessCallIsValid (const Steinberg::Vst::ProcessData& data)
{
    const auto busesAreValid = [] (const Steinberg::Vst::AudioBusBuffers* buses, Steinberg::int32 count)
    {
        if (count < 0 || (count > 0 && buses == nullptr))
            return false;
        for (Steinberg::int32 i = 0; i < count; ++i)
            if (buses[i].numChannels < 0)
                return false;
        return true;
    };
    return data.numSamples >= 0 && busesAreValid (data.inputs, data.numInputs) && busesAreValid (data.outputs, data.numOutputs);
}

namespace juce
{

using namespace Steinberg;")

# Oversized blocks: the scratch size is remembered, and longer blocks go in pieces.
_krakel_fix(_wrapper
"        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);"
"        bufferMapper.updateFromProcessor (p);
        preparedBlockSize = jmax (1, bufferSize);
        bufferMapper.prepare (preparedBlockSize);")
_krakel_fix(_wrapper
"    ClientBufferMapper bufferMapper;"
"    ClientBufferMapper bufferMapper;
    int preparedBlockSize = 0; // samples the scratch buffers hold")
_krakel_fix(_wrapper
"            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);"
"            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudioInPieces<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudioInPieces<double> (data);")
_krakel_fix(_wrapper
"    //==============================================================================
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {"
"    //==============================================================================
    // The VST3 rules forbid blocks longer than the announced maximum, but hosts send
    // them. Such a block is processed in consecutive pieces that fit the scratch
    // buffers, through channel pointers moved along the host's buffers (in-place
    // buffers stay in place: each piece reads its input before it writes its output).
    // The parameter changes of the block take effect with its first piece, as they do
    // for a whole block.
    template <typename FloatType>
    void processAudioInPieces (Vst::ProcessData& data)
    {
        const auto pieceLength = preparedBlockSize;

        if (data.numSamples <= pieceLength)
        {
            processAudio<FloatType> (data);
            return;
        }

        constexpr int32 maxBuses = 16;
        constexpr int32 maxChannels = 256;
        Vst::AudioBusBuffers inputs[maxBuses], outputs[maxBuses];
        FloatType* channelPointers[maxChannels];

        const auto countChannels = [] (const Vst::AudioBusBuffers* buses, int32 numBuses)
        {
            int32 total = 0;
            for (int32 i = 0; buses != nullptr && i < numBuses; ++i)
                total += jmax (0, buses[i].numChannels);
            return total;
        };

        if (data.numInputs > maxBuses || data.numOutputs > maxBuses
            || countChannels (data.inputs, data.numInputs) + countChannels (data.outputs, data.numOutputs) > maxChannels)
        {
            // A layout this large is nothing this plug-in declares: answer with silence.
            for (int32 i = 0; data.outputs != nullptr && i < data.numOutputs; ++i)
                if (auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[i]))
                    for (int32 c = 0; c < data.outputs[i].numChannels; ++c)
                        if (channels[c] != nullptr)
                            FloatVectorOperations::clear (channels[c], (size_t) data.numSamples);
            return;
        }

        auto piece = data;
        piece.inputs = data.inputs != nullptr ? inputs : nullptr;
        piece.outputs = data.outputs != nullptr ? outputs : nullptr;

        for (int32 offset = 0; offset < data.numSamples; offset += pieceLength)
        {
            piece.numSamples = jmin (pieceLength, data.numSamples - offset);
            int32 used = 0;

            const auto moveAlong = [&] (Vst::AudioBusBuffers* from, Vst::AudioBusBuffers* to, int32 numBuses)
            {
                for (int32 i = 0; from != nullptr && i < numBuses; ++i)
                {
                    to[i] = from[i];
                    auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, from[i]);

                    if (channels == nullptr)
                        continue;

                    auto** moved = channelPointers + used;

                    for (int32 c = 0; c < from[i].numChannels; ++c)
                        moved[c] = channels[c] != nullptr ? channels[c] + offset : nullptr;

                    used += jmax (0, from[i].numChannels);
                    getAudioBusPointer (detail::Tag<FloatType>{}, to[i]) = moved;
                }
            };

            moveAlong (data.inputs, inputs, data.numInputs);
            moveAlong (data.outputs, outputs, data.numOutputs);
            processAudio<FloatType> (piece);
        }
    }

    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {")

if(NOT _client_matches)
    message(STATUS "JUCE's VST3 client differs from 7.0.5: building it unchanged")
else()
    # Copied only when the content changes, so a re-configure rebuilds nothing.
    file(WRITE "${_fixed_dir}/juce_VST3_Wrapper.cpp.new" "${_wrapper}")
    configure_file("${_fixed_dir}/juce_VST3_Wrapper.cpp.new" "${_fixed_dir}/juce_VST3_Wrapper.cpp" COPYONLY)
    file(WRITE "${_fixed_dir}/juce_VST3Common.h.new" "${_common}")
    configure_file("${_fixed_dir}/juce_VST3Common.h.new" "${_fixed_dir}/juce_VST3Common.h" COPYONLY)
    file(WRITE "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp.new" "#include \"juce_VST3_Wrapper.cpp\"\n")
    configure_file("${_fixed_dir}/juce_audio_plugin_client_VST3.cpp.new" "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp" COPYONLY)

    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY
        INTERFACE_SOURCES "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp")
    # The copy's own relative includes ("../utility/…") resolve from the original folder.
    target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${_client_dir}/VST3")
endif()
