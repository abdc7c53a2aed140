/*
 * A small VST3 host for Linux. It opens a bundle's shared library, reads the class list from its
 * factory, builds a component with its edit controller, and then drives set-up, activation,
 * parameter changes, processing and state. Module::load has to run first, and Instance::create
 * takes that Module; an Instance should be destroyed before its Module, because the Module's
 * destructor calls ModuleExit and dlcloses the library whose objects the Instance still holds. The
 * stream, the parameter queues and the handler are host-side objects with fixed reference counts,
 * and the host frees them itself. setParameter fills the pending changes, and the next process
 * call hands them over and clears them.
 */
#include "Vst3Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

using namespace Steinberg;

namespace krakelhost
{
namespace
{
std::string fromString128 (const Vst::String128 text)
{
    // VST3 strings are UTF-16; every name this host prints is ASCII.
    std::string result;
    // Reads at most 128 units and stops at the first zero; any unit outside ASCII becomes '?'.
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result.push_back (text[i] < 128 ? static_cast<char> (text[i]) : '?');
    return result;
}

std::string fromChars (const char8* text, size_t size)
{
    // strnlen keeps the copy inside the fixed-size field even when the plug-in fills it with no
    // terminator.
    return std::string (text, strnlen (text, size));
}

template <typename Interface>
Interface* queryAs (FUnknown* object)
{
    if (object == nullptr)
        return nullptr;
    void* result = nullptr;
    // On success the returned pointer carries a reference added by queryInterface, which the
    // caller must release (see releaseAndClear).
    if (object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

template <typename Interface>
void releaseAndClear (Interface*& object)
{
    if (object != nullptr)
        object->release();
    object = nullptr;
}

// Objects owned by the host whose lifetime the host controls: reference counting is
// accepted but not used to free them.
#define KRAKEL_HOST_OWNED_REFCOUNT                    \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "krakel-host";
        size_t i = 0;
        // Copies the ASCII name one char per UTF-16 unit and then writes the terminator.
        for (; text[i] != 0; ++i)
            name[i] = static_cast<Vst::TChar> (text[i]);
        name[i] = 0;
        return kResultOk;
    }

    // The plug-in gets no host-side objects from here; every request fails with a null result.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    KRAKEL_HOST_OWNED_REFCOUNT
};

HostApplication& hostApplication()
{
    // A single function-local static that lives for the whole program, so every component and
    // controller is initialised with the same object.
    static HostApplication app;
    return app;
}

class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<uint8_t> initial)
        : data (std::move (initial))
    {
    }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to what is left. With 10 bytes stored, position 8 and 5 requested,
        // count is 2. A position past the end makes available negative, so count is 0 and the call
        // still reports kResultOk.
        const auto available = static_cast<int64> (data.size()) - position;
        const auto count = static_cast<int32> (std::max<int64> (0, std::min<int64> (numBytes, available)));
        if (count > 0)
            std::memcpy (buffer, data.data() + position, static_cast<size_t> (count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing at a position past the end grows the vector, and resize zero-fills the gap.
        const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);
        if (end > data.size())
            data.resize (end);
        std::memcpy (data.data() + position, buffer, static_cast<size_t> (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // kIBSeekSet is the default case, where pos is absolute; a position past the end is
        // accepted and only a negative one is refused.
        int64 target = pos;
        if (mode == kIBSeekCur)
            target = position + pos;
        else if (mode == kIBSeekEnd)
            target = static_cast<int64> (data.size()) + pos;
        if (target < 0)
            return kResultFalse;
        position = target;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IBStream::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    KRAKEL_HOST_OWNED_REFCOUNT

    std::vector<uint8_t> data;
    // Shared by read, write, seek and tell; Instance code also rewinds it directly to 0 between
    // getState and setComponentState.
    int64 position = 0;
};

// Holds up to maxPoints points in storage reserved up front: the plug-in adds points
// from inside process, where a host allocates nothing.
class ParamValueQueue final : public Vst::IParamValueQueue
{
public:
    static constexpr size_t maxPoints = 64;

    // Reserving maxPoints means emplace_back never reallocates until the limit, which addPoint
    // enforces.
    ParamValueQueue() { points.reserve (maxPoints); }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        sampleOffset = points[static_cast<size_t> (index)].first;
        value = points[static_cast<size_t> (index)].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        // index is set to the next slot even when the queue is full and the call fails.
        index = getPointCount();
        if (points.size() == maxPoints)
            return kResultFalse;
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IParamValueQueue::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    KRAKEL_HOST_OWNED_REFCOUNT

    Vst::ParamID id = 0;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};
} // namespace

// Changes of up to maxQueues parameters, in queues made up front, so that neither the
// host nor the plug-in (reporting its own changes) allocates inside process.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    static constexpr size_t maxQueues = 64;

    // Builds all 64 queues at once, and each one reserves its points in its own constructor.
    ParameterChanges()
        : queues (maxQueues)
    {
    }

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (used); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        if (index < 0 || index >= getParameterCount())
            return nullptr;
        return &queues[static_cast<size_t> (index)];
    }

    // A second change to the same id reuses that id's queue, so the value becomes an extra point
    // there rather than a new queue. Once 64 distinct ids are in use, further new ids get nullptr.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < used; ++i)
        {
            if (queues[i].id == id)
            {
                index = static_cast<int32> (i);
                return &queues[i];
            }
        }
        if (used == queues.size())
            return nullptr;
        index = static_cast<int32> (used);
        auto& queue = queues[used++];
        queue.id = id;
        // clear() only resets used, so a reused queue still holds the points from its previous
        // round until it is handed out again here.
        queue.points.clear();
        return &queue;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IParameterChanges::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    KRAKEL_HOST_OWNED_REFCOUNT

    void clear() { used = 0; }

    std::vector<ParamValueQueue> queues;
    size_t used = 0;
};

class ComponentHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    // The flags of every restart request since creation are ORed together; nothing here ever
    // resets them.
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        restartFlags |= flags;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    KRAKEL_HOST_OWNED_REFCOUNT

    int restartFlags = 0;
};

// Two uppercase hex digits per byte, high nibble first, so 16 bytes make 32 characters; a byte
// 0xA3 gives "A3". tuidFromHex reverses this.
std::string toHex (const TUID tuid)
{
    static const char* digits = "0123456789ABCDEF";
    std::string result;
    for (int i = 0; i < 16; ++i)
    {
        const auto byte = static_cast<uint8_t> (tuid[i]);
        result.push_back (digits[byte >> 4]);
        result.push_back (digits[byte & 15]);
    }
    return result;
}

// Example: "ab" gives 31 * 97 + 98 = 3105, and "gain" gives 3165055.
uint32_t juceParamIdFor (const std::string& parameterId)
{
    // juce::String::hashCode over the characters, with the sign bit cleared as JUCE's
    // client does for hosts that dislike negative IDs.
    uint32_t hash = 0;
    for (unsigned char c : parameterId)
        hash = 31u * hash + c;
    return hash & 0x7fffffffu;
}

//==============================================================================
std::unique_ptr<Module> Module::load (const std::string& bundle, std::string& error)
{
    // Example: "/x/Foo.vst3/" loses its trailing slash, giving the name "Foo" and the binary
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so".
    std::string stem = bundle;
    while (! stem.empty() && stem.back() == '/')
        stem.pop_back();
    const auto slash = stem.find_last_of ('/');
    std::string name = slash == std::string::npos ? stem : stem.substr (slash + 1);
    if (name.size() > 5 && name.compare (name.size() - 5, 5, ".vst3") == 0)
        name.resize (name.size() - 5);

    const std::string binary = stem + "/Contents/x86_64-linux/" + name + ".so";

    std::unique_ptr<Module> module (new Module());
    module->handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr)
    {
        // Every failure return below drops the unique_ptr, so the destructor dlcloses the handle,
        // and it calls ModuleExit only once entered is set.
        error = "cannot load " + binary + ": " + dlerror();
        return nullptr;
    }

    using EntryFn = bool (*) (void*);
    using FactoryFn = IPluginFactory* (*)();

    auto entry = reinterpret_cast<EntryFn> (dlsym (module->handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (module->handle, "GetPluginFactory"));
    // ModuleExit is only checked for here; the destructor looks it up again when it needs it.
    if (entry == nullptr || getFactory == nullptr || dlsym (module->handle, "ModuleExit") == nullptr)
    {
        error = "the module does not export ModuleEntry, ModuleExit and GetPluginFactory";
        return nullptr;
    }

    if (! entry (module->handle))
    {
        error = "ModuleEntry failed";
        return nullptr;
    }
    module->entered = true;

    module->factory = getFactory();
    if (module->factory == nullptr)
    {
        error = "GetPluginFactory returned no factory";
        return nullptr;
    }

    PFactoryInfo info;
    if (module->factory->getFactoryInfo (&info) == kResultOk)
    {
        module->factoryInfo.vendor = fromChars (info.vendor, sizeof (info.vendor));
        module->factoryInfo.url = fromChars (info.url, sizeof (info.url));
        module->factoryInfo.email = fromChars (info.email, sizeof (info.email));
        module->factoryInfo.flags = info.flags;
    }

    // Class info is taken from IPluginFactory2 when the factory offers it and otherwise from the
    // basic PClassInfo, which leaves the extra fields at their defaults. A class whose info cannot
    // be read at all is skipped.
    auto* factory2 = queryAs<IPluginFactory2> (module->factory);
    const auto count = module->factory->countClasses();
    for (int32 i = 0; i < count; ++i)
    {
        ClassInfo entryInfo;
        PClassInfo2 info2;
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == kResultOk)
        {
            entryInfo.cid = toHex (info2.cid);
            entryInfo.cardinality = info2.cardinality;
            entryInfo.category = fromChars (info2.category, sizeof (info2.category));
            entryInfo.name = fromChars (info2.name, sizeof (info2.name));
            entryInfo.classFlags = info2.classFlags;
            entryInfo.subCategories = fromChars (info2.subCategories, sizeof (info2.subCategories));
            entryInfo.vendor = fromChars (info2.vendor, sizeof (info2.vendor));
            entryInfo.version = fromChars (info2.version, sizeof (info2.version));
            entryInfo.sdkVersion = fromChars (info2.sdkVersion, sizeof (info2.sdkVersion));
        }
        else
        {
            PClassInfo info1;
            if (module->factory->getClassInfo (i, &info1) != kResultOk)
                continue;
            entryInfo.cid = toHex (info1.cid);
            entryInfo.cardinality = info1.cardinality;
            entryInfo.category = fromChars (info1.category, sizeof (info1.category));
            entryInfo.name = fromChars (info1.name, sizeof (info1.name));
        }
        module->classes.push_back (entryInfo);
    }
    // Drops the reference that queryAs added; the module keeps only its own factory pointer.
    if (factory2 != nullptr)
        factory2->release();

    return module;
}

Module::~Module()
{
    // The factory is released before ModuleExit and dlclose, while its code is still mapped.
    if (factory != nullptr)
        factory->release();

    if (handle != nullptr)
    {
        if (entered)
            if (auto exitFn = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exitFn();
        dlclose (handle);
    }
}

const ClassInfo* Module::findClass (const std::string& category) const
{
    // Returns the first class whose category matches, or nullptr.
    for (const auto& info : classes)
        if (info.category == category)
            return &info;
    return nullptr;
}

//==============================================================================
namespace
{
bool tuidFromHex (const std::string& hex, TUID out)
{
    if (hex.size() != 32)
        return false;
    // No other check is made on the digits; the input is expected to come from toHex.
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<char> (std::stoi (hex.substr (static_cast<size_t> (i * 2), 2), nullptr, 16));
    return true;
}
} // namespace

std::unique_ptr<Instance> Instance::create (Module& module, std::string& error)
{
    // Only the first audio-effect class in the factory is ever instantiated.
    const auto* componentClass = module.findClass (kVstAudioEffectClass);
    if (componentClass == nullptr)
    {
        error = "no audio effect class in the factory";
        return nullptr;
    }

    // On any failure return below, the partly built Instance is destroyed and its destructor
    // terminates and releases whatever was set up so far.
    std::unique_ptr<Instance> instance (new Instance());
    instance->pendingChanges = std::make_unique<ParameterChanges>();
    instance->outputChanges = std::make_unique<ParameterChanges>();
    instance->handler = std::make_unique<ComponentHandler>();

    TUID cid;
    // The result is not checked, because the cid came from toHex and so always has 32 digits.
    tuidFromHex (componentClass->cid, cid);
    void* object = nullptr;
    if (module.factory->createInstance (cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
    {
        error = "the factory could not create the component";
        return nullptr;
    }
    instance->component = static_cast<Vst::IComponent*> (object);

    if (instance->component->initialize (&hostApplication()) != kResultOk)
    {
        error = "component initialize failed";
        return nullptr;
    }

    instance->processor = queryAs<Vst::IAudioProcessor> (instance->component);
    if (instance->processor == nullptr)
    {
        error = "the component has no IAudioProcessor";
        return nullptr;
    }

    // A single-object plug-in implements the controller on the component itself.
    instance->controller = queryAs<Vst::IEditController> (instance->component);
    // Only in this case is a second object created; controllerIsSeparate records that the
    // destructor must terminate it on its own.
    if (instance->controller == nullptr)
    {
        TUID controllerCid;
        if (instance->component->getControllerClassId (controllerCid) == kResultOk)
        {
            object = nullptr;
            if (module.factory->createInstance (controllerCid, Vst::IEditController::iid, &object) == kResultOk && object != nullptr)
            {
                instance->controller = static_cast<Vst::IEditController*> (object);
                instance->controllerIsSeparate = true;
                if (instance->controller->initialize (&hostApplication()) != kResultOk)
                {
                    error = "controller initialize failed";
                    return nullptr;
                }
            }
        }
    }
    if (instance->controller == nullptr)
    {
        error = "no edit controller";
        return nullptr;
    }

    // The handler lives in the Instance and is detached again in the destructor before the
    // Instance frees it.
    instance->controller->setComponentHandler (instance->handler.get());

    if (instance->controllerIsSeparate)
    {
        auto* componentPoint = queryAs<Vst::IConnectionPoint> (instance->component);
        auto* controllerPoint = queryAs<Vst::IConnectionPoint> (instance->controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // Each side is connected to the other so that messages can go both ways; connected
            // tells the destructor to undo this.
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
            instance->connected = true;
        }
        // The connection points were needed only for the connect calls, so the references from
        // queryAs are dropped here.
        releaseAndClear (componentPoint);
        releaseAndClear (controllerPoint);

        // Bring the controller in line with the component, as hosts do after creation.
        MemoryStream stream;
        if (instance->component->getState (&stream) == kResultOk)
        {
            // getState left the position at the end of what it wrote, so the stream is rewound
            // before the controller reads it.
            stream.position = 0;
            instance->controller->setComponentState (&stream);
        }
    }

    return instance;
}

// Teardown order: stop processing, disconnect, detach the handler, terminate the separate
// controller, release the interfaces, and terminate and release the component last.
Instance::~Instance()
{
    if (active)
        deactivate();

    if (connected)
    {
        auto* componentPoint = queryAs<Vst::IConnectionPoint> (component);
        auto* controllerPoint = queryAs<Vst::IConnectionPoint> (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        releaseAndClear (componentPoint);
        releaseAndClear (controllerPoint);
    }

    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);
        if (controllerIsSeparate)
            controller->terminate();
    }
    releaseAndClear (controller);
    releaseAndClear (processor);

    if (component != nullptr)
        component->terminate();
    releaseAndClear (component);
}

std::vector<BusInfo> Instance::buses (Vst::BusDirection direction) const
{
    std::vector<BusInfo> result;
    // Only audio buses are listed; any bus whose info cannot be read is skipped.
    const auto count = component->getBusCount (Vst::kAudio, direction);
    for (int32 i = 0; i < count; ++i)
    {
        Vst::BusInfo info;
        if (component->getBusInfo (Vst::kAudio, direction, i, info) != kResultOk)
            continue;
        result.push_back ({ fromString128 (info.name), info.channelCount, info.busType, info.flags });
    }
    return result;
}

bool Instance::setLayout (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
{
    Vst::SpeakerArrangement ins[] = { in };
    Vst::SpeakerArrangement outs[] = { out };
    // Exactly one input and one output arrangement are offered, and only kResultTrue counts as
    // acceptance.
    return processor->setBusArrangements (ins, 1, outs, 1) == kResultTrue;
}

namespace
{
// Always requests realtime mode and 32-bit float samples, which process relies on.
bool setUp (Vst::IAudioProcessor& processor, double sampleRate, int maxBlock)
{
    Vst::ProcessSetup setup {};
    setup.processMode = Vst::kRealtime;
    setup.symbolicSampleSize = Vst::kSample32;
    setup.maxSamplesPerBlock = maxBlock;
    setup.sampleRate = sampleRate;
    return processor.setupProcessing (setup) == kResultOk;
}
} // namespace

bool Instance::acceptsSampleRate (double sampleRate, int maxBlock)
{
    // Set-up is applied only while the plug-in is inactive, so this probe leaves the instance
    // deactivated whatever the answer.
    if (active)
        deactivate();
    return setUp (*processor, sampleRate, maxBlock);
}

bool Instance::activate (double sampleRate, int maxBlock, std::string* error)
{
    if (active)
        deactivate();

    // Stored before set-up so that process can report the rate in its context; they are kept even
    // when activation fails.
    rate = sampleRate;
    blockSize = maxBlock;

    if (! setUp (*processor, sampleRate, maxBlock))
    {
        if (error != nullptr)
        {
            std::ostringstream why;
            why.precision (12);
            why << "the plug-in refused to process at " << sampleRate << " Hz in blocks of up to " << maxBlock << " samples";
            *error = why.str();
        }
        return false;
    }

    // Only the first bus in each direction is switched on, matching the single buses that process
    // passes.
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    // On either failure, active stays false, so deactivate and the destructor skip the shutdown
    // calls.
    if (component->setActive (true) != kResultOk)
    {
        if (error != nullptr)
            *error = "the plug-in failed to activate";
        return false;
    }
    processor->setProcessing (true);
    active = true;
    return true;
}

void Instance::deactivate()
{
    if (! active)
        return;
    // The reverse of activate: processing stops before the component goes inactive.
    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

int Instance::latencySamples() const { return static_cast<int> (processor->getLatencySamples()); }
uint32_t Instance::tailSamples() const { return processor->getTailSamples(); }

std::vector<ParamInfo> Instance::parameters() const
{
    std::vector<ParamInfo> result;
    // Each parameter costs several controller calls (three conversions and three texts), and
    // findParameter and plainToNormalized rebuild this whole list on every call.
    const auto count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;

        ParamInfo p;
        p.id = info.id;
        p.title = fromString128 (info.title);
        p.shortTitle = fromString128 (info.shortTitle);
        p.units = fromString128 (info.units);
        p.stepCount = info.stepCount;
        p.flags = info.flags;
        p.defaultNormalized = info.defaultNormalizedValue;
        p.plainMin = controller->normalizedParamToPlain (info.id, 0.0);
        p.plainMax = controller->normalizedParamToPlain (info.id, 1.0);
        p.plainDefault = controller->normalizedParamToPlain (info.id, info.defaultNormalizedValue);
        p.minText = parameterText (info.id, 0.0);
        p.maxText = parameterText (info.id, 1.0);
        p.defaultText = parameterText (info.id, info.defaultNormalizedValue);
        result.push_back (p);
    }
    return result;
}

std::optional<uint32_t> Instance::findParameter (const std::string& idOrTitle) const
{
    // A query matches by the JUCE-style hash of the text or by exact title, and the first match in
    // list order wins.
    const auto hashed = juceParamIdFor (idOrTitle);
    for (const auto& p : parameters())
        if (p.id == hashed || p.title == idOrTitle)
            return p.id;
    return std::nullopt;
}

double Instance::plainToNormalized (uint32_t id, double plain) const
{
    // Passed on as they are, as a broken automation lane would send them.
    if (! std::isfinite (plain))
        return plain;

    // Choices and switches: the plain value is the step index.
    for (const auto& p : parameters())
        if (p.id == id && p.stepCount > 0 && p.stepCount <= 16)
            return std::clamp (plain / p.stepCount, 0.0, 1.0);

    // JUCE's controller reports normalised values as plain ones, so ask the plug-in to
    // read the value as a text, as a DAW does for typed-in values.
    if (controller->normalizedParamToPlain (id, 1.0) > 1.0)
        return controller->plainParamToNormalized (id, plain);

    // std::to_string prints six decimals, so 0.5 is sent as "0.500000"; the zeroed array keeps a
    // terminator after at most 127 characters.
    const std::string text = std::to_string (plain);
    Vst::String128 wide {};
    for (size_t i = 0; i < text.size() && i < 127; ++i)
        wide[i] = static_cast<Vst::TChar> (text[i]);
    Vst::ParamValue value = 0;
    if (controller->getParamValueByString (id, wide, value) == kResultOk)
        return value;
    // Used when the plug-in cannot parse the text.
    return controller->plainParamToNormalized (id, plain);
}
double Instance::normalizedToPlain (uint32_t id, double normalized) const { return controller->normalizedParamToPlain (id, normalized); }
double Instance::parameterValue (uint32_t id) const { return controller->getParamNormalized (id); }

std::string Instance::parameterText (uint32_t id, double normalized) const
{
    Vst::String128 text {};
    // An empty string means the plug-in gave no text, not that the text is empty.
    if (controller->getParamStringByValue (id, normalized, text) != kResultOk)
        return {};
    return fromString128 (text);
}

void Instance::setParameter (uint32_t id, double normalized)
{
    // The controller sees the value at once, and the queued point at sample offset 0 reaches the
    // processor on the next process call. If 64 other ids are already pending, only the controller
    // hears of it.
    controller->setParamNormalized (id, normalized);
    int32 index = 0;
    if (auto* queue = pendingChanges->addParameterData (id, index))
        queue->addPoint (0, normalized, index);
}

bool Instance::process (float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n)
{
    // One input and one output bus are always declared, even when a channel count is 0; the
    // const_cast is needed only because AudioBusBuffers takes non-const pointers.
    Vst::AudioBusBuffers in {};
    in.numChannels = numInputs;
    in.channelBuffers32 = const_cast<float**> (inputs);

    Vst::AudioBusBuffers out {};
    out.numChannels = numOutputs;
    out.channelBuffers32 = const_cast<float**> (outputs);

    // Cleared before the call, so after it returns outputChanges holds only what this block
    // reported.
    outputChanges->clear();

    // Only the sample rate is filled in; every other context field stays zero.
    Vst::ProcessContext context {};
    context.sampleRate = rate;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = pendingChanges.get();
    data.outputParameterChanges = outputChanges.get();
    data.processContext = &context;

    const bool ok = processor->process (data) == kResultOk;
    // Pending changes are dropped whether or not processing succeeded, so each change is delivered
    // at most once.
    pendingChanges->clear();
    return ok;
}

std::vector<uint8_t> Instance::getState() const
{
    MemoryStream stream;
    // A failed getState and an empty state both come back as an empty vector.
    if (component->getState (&stream) != kResultOk)
        return {};
    return stream.data;
}

bool Instance::setState (const std::vector<uint8_t>& state)
{
    // Each reader gets its own stream starting at position 0. The result reflects only the
    // component; the controller's answer is ignored.
    MemoryStream stream (state);
    const bool ok = component->setState (&stream) == kResultOk;
    if (controllerIsSeparate)
    {
        MemoryStream again (state);
        controller->setComponentState (&again);
    }
    return ok;
}

int Instance::restartFlagsSeen() const { return handler->restartFlags; }

std::optional<std::string> xmlFromJuceState (const std::vector<uint8_t>& state)
{
    // The state needs the 4-byte "VC2!" tag, a 4-byte length and at least one more byte.
    if (state.size() <= 8 || std::memcmp (state.data(), "VC2!", 4) != 0)
        return std::nullopt;
    uint32_t length = 0;
    // Reads bytes 4 to 7 as a little-endian length: 10 00 00 00 gives 16. The copy is then cut to
    // the bytes actually present after the header.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | state[4 + static_cast<size_t> (i)];
    const auto available = state.size() - 8;
    return std::string (reinterpret_cast<const char*> (state.data() + 8), std::min<size_t> (length, available));
}
} // namespace krakelhost
