#pragma once

// A small VST3 host built directly on the SDK interfaces: it loads a module the way a
// DAW does (bundle → ModuleEntry → factory → component + controller), and drives the
// plug-in through setup, bus arrangements, parameters, state and processing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace krakelhost
{
struct FactoryInfo
{
    std::string vendor, url, email;
    int32_t flags = 0;
};

struct ClassInfo
{
    std::string cid; // 32 upper-case hex digits
    std::string category, name, subCategories, vendor, version, sdkVersion;
    int32_t cardinality = 0;
    uint32_t classFlags = 0;
};

struct BusInfo
{
    std::string name;
    int32_t channelCount = 0;
    int32_t busType = 0;
    uint32_t flags = 0;
};

struct ParamInfo
{
    uint32_t id = 0;
    std::string title, shortTitle, units;
    int32_t stepCount = 0;
    int32_t flags = 0;
    double defaultNormalized = 0;
    double plainMin = 0, plainMax = 0, plainDefault = 0;
    std::string minText, maxText, defaultText;
};

std::string toHex (const Steinberg::TUID tuid);

// The parameter ID that JUCE's VST3 client derives from a parameter's string ID.
uint32_t juceParamIdFor (const std::string& parameterId);

class Module
{
public:
    // bundle: the path of "Something.vst3"; the Linux binary lives in Contents/x86_64-linux.
    static std::unique_ptr<Module> load (const std::string& bundle, std::string& error);
    ~Module();

    FactoryInfo factoryInfo;
    std::vector<ClassInfo> classes;
    Steinberg::IPluginFactory* factory = nullptr;

    const ClassInfo* findClass (const std::string& category) const;

private:
    Module() = default;
    void* handle = nullptr;
    bool entered = false;
};

class ParameterChanges;
class ComponentHandler;

class Instance
{
public:
    static std::unique_ptr<Instance> create (Module& module, std::string& error);
    ~Instance();

    std::vector<BusInfo> buses (Steinberg::Vst::BusDirection direction) const;

    // Asks for one main input and one main output arrangement; returns the plug-in's answer.
    bool setLayout (Steinberg::Vst::SpeakerArrangement in, Steinberg::Vst::SpeakerArrangement out);

    // maxBlock is the block size announced to the plug-in; process may still be asked
    // for longer blocks, as some hosts send them. On failure, error (when given) says why.
    bool activate (double sampleRate, int maxBlock, std::string* error = nullptr);
    // Asks the plug-in whether it would process at the rate (setupProcessing, which the
    // plug-in may refuse), leaving it inactive; activate sets it up again.
    bool acceptsSampleRate (double sampleRate, int maxBlock);
    void deactivate();
    bool isActive() const { return active; }

    int latencySamples() const;
    uint32_t tailSamples() const;

    std::vector<ParamInfo> parameters() const;
    std::optional<uint32_t> findParameter (const std::string& idOrTitle) const;
    double plainToNormalized (uint32_t id, double plain) const; // NaN and ±inf pass unchanged
    double normalizedToPlain (uint32_t id, double normalized) const;
    std::string parameterText (uint32_t id, double normalized) const;
    double parameterValue (uint32_t id) const; // normalised, as the controller holds it

    // Sets a parameter as a DAW's automation does: on the controller, and as a change
    // at sample offset 0 of the next processed block.
    void setParameter (uint32_t id, double normalized);

    // Processes n samples; channel counts must match the arrangements set. Allocates
    // nothing, as a host's audio thread must not.
    bool process (float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n);

    std::vector<uint8_t> getState() const;
    bool setState (const std::vector<uint8_t>& state);

    int restartFlagsSeen() const;

private:
    Instance() = default;

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    bool controllerIsSeparate = false;
    bool connected = false;
    bool active = false;
    double rate = 48000;
    int blockSize = 512;
    std::unique_ptr<ParameterChanges> pendingChanges;
    std::unique_ptr<ParameterChanges> outputChanges;
    std::unique_ptr<ComponentHandler> handler;
};

// "VC2!" block of JUCE's binary XML at the start of a component state, decoded.
std::optional<std::string> xmlFromJuceState (const std::vector<uint8_t>& state);
} // namespace krakelhost
