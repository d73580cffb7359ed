#include "Session.h"

#include <chrono>
#include <cstdio>

namespace {

std::string Shown(bool value) {
    return value ? "true" : "false";
}

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f ms", ms);
    return text;
}

// Rounds half up to three decimals by adding 0.5 and truncating: 1.2346 becomes 1234.6, then
// 1235.1, 1235 and 1.235. This holds only for values that are not negative, which elapsed times
// are.
double Round3(double ms) {
    return static_cast<double>(static_cast<long long>(ms * 1000.0 + 0.5)) / 1000.0;
}

std::string HexText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
    return text;
}

// A std::string must not be built from a null pointer, so a null name or identifier becomes empty
// text.
std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

// Neither the timeline nor the host is owned. Both must outlive the session, since even the
// destructor may write events and call the plug-in, which was given the host.
Session::Session(Timeline& timeline, IPluginHost* host) : timeline_(timeline), host_(host), listener_(timeline) {}

// Shutdown has to come first because the plug-in's code lives in the module. Each step returns at
// once when its pointer is already null, so an earlier explicit call is not repeated.
Session::~Session() {
    Shutdown();
    Unload();
}

// The timeline picture looks for op "Connect" in these events and for result in the matching
// return, so the key names are shared with it.
void Session::Enter(const std::string& op, const Json& args, const std::string& shown) {
    timeline_.Add("call", shown, {{"op", op}, {"args", args}});
}

void Session::Return(const std::string& op, const Json& result, const std::string& shown) {
    timeline_.Add("return", op + " -> " + shown, {{"op", op}, {"result", result}});
}

void Session::Error(const std::string& text) {
    timeline_.Add("error", text, {{"text", text}});
}

bool Session::Open(const std::filesystem::path& modulePath) {
    module_ = std::make_unique<ModuleLoader>(modulePath);
    const std::string path = modulePath.string();
    if (!module_->IsLoaded()) {
        Error("cannot load the module " + path + ": " + module_->Error());
        module_.reset();
        return false;
    }
    timeline_.Add("load", "module " + path, {{"path", path}});

    auto createPlugin = module_->Function<CreatePluginFn>(kCreatePluginSymbol);
    if (createPlugin == nullptr) {
        Error(std::string("the module exports no ") + kCreatePluginSymbol + ": " + module_->Error());
        // No plug-in exists yet, so dropping the module undoes everything; plugin_ stays null and
        // the destructor finds nothing to shut down.
        module_.reset();
        return false;
    }
    Enter("CreatePlugin", Json::array(), "CreatePlugin()");
    plugin_ = createPlugin();
    Return("CreatePlugin", plugin_ != nullptr, plugin_ != nullptr ? "plug-in object" : "null");
    if (plugin_ == nullptr) {
        Error("the module made no plug-in object");
        module_.reset();
        return false;
    }

    const std::string name = Text(plugin_->GetPluginName());
    const std::string guid = Text(plugin_->GetPluginGuid());
    const uint32_t version = plugin_->GetPluginVersion();
    const uint32_t type = plugin_->GetPluginType();
    const bool enabled = plugin_->IsPluginEnabled();
    timeline_.Add("plugin",
                  Quoted(name) + ", identifier " + guid + ", version " + std::to_string(version) + ", type " +
                      std::to_string(type) + (enabled ? ", enabled" : ", disabled"),
                  {{"name", name}, {"guid", guid}, {"version", version}, {"type", type}, {"enabled", enabled}});

    Enter("SetHost", {"host"}, "SetHost(host)");
    plugin_->SetHost(host_);
    Return("SetHost", nullptr, "done");

    Enter("Initialize", Json::array(), "Initialize()");
    const bool initialized = plugin_->Initialize();
    Return("Initialize", initialized, Shown(initialized));

    // Both faces come typed IBaseInterface*; the host turns each into the
    // interface it asked for by a run-time cast across the module boundary.
    IBaseInterface* face = nullptr;
    Enter("GetInterface", {kInterfaceNDISService}, "GetInterface(" + std::to_string(kInterfaceNDISService) + ")");
    const bool gotService = initialized && plugin_->GetInterface(kInterfaceNDISService, &face);
    // The cast gives null when the object behind face does not implement the interface, so a
    // plug-in answering true with the wrong face counts the same as one answering false.
    service_ = gotService ? dynamic_cast<INDISService*>(face) : nullptr;
    Return("GetInterface", gotService, Shown(gotService) + (service_ != nullptr ? ", casts to INDISService" : ""));

    // Cleared so that a request that reports success without writing it cannot leave the service
    // face here to be cast.
    face = nullptr;
    Enter("GetInterface", {kInterfaceNotifySink}, "GetInterface(" + HexText(kInterfaceNotifySink) + ")");
    const bool gotNotify = initialized && plugin_->GetInterface(kInterfaceNotifySink, &face);
    notify_ = gotNotify ? dynamic_cast<INotifySink*>(face) : nullptr;
    Return("GetInterface", gotNotify, Shown(gotNotify) + (notify_ != nullptr ? ", casts to INotifySink" : ""));

    if (service_ == nullptr || notify_ == nullptr) {
        Error("the plug-in did not give both service faces");
        Shutdown();
        return false;
    }
    Enter("AddEventSink", {"listener"}, "AddEventSink(listener)");
    // A refused listener does not fail Open: the session runs without its events, and listening_
    // tells Shutdown whether there is a listener to remove.
    listening_ = service_->AddEventSink(&listener_);
    Return("AddEventSink", listening_, Shown(listening_));
    return true;
}

bool Session::Connect(const std::wstring& connectionName) {
    // Set before the call and kept even when the connection is refused.
    connectCalled_ = true;
    const std::string name = Utf8(connectionName);
    Enter("Connect", {name}, "Connect(" + Quoted(name) + ")");
    const bool accepted = service_->Connect(connectionName.c_str());
    Return("Connect", accepted, Shown(accepted));
    return accepted;
}

bool Session::Disconnect(uint32_t value) {
    Enter("Disconnect", {value}, "Disconnect(" + std::to_string(value) + ")");
    const bool result = service_->Disconnect(value);
    Return("Disconnect", result, Shown(result));
    return result;
}

int32_t Session::CancelConnect() {
    Enter("CancelConnect", Json::array(), "CancelConnect()");
    const int32_t result = service_->CancelConnect();
    Return("CancelConnect", result, std::to_string(result));
    return result;
}

Json Session::QueryStatus() {
    Enter("GetConnectStatus", Json::array(), "GetConnectStatus()");
    INetConnectStatus* set = service_->GetConnectStatus();
    // The answer is copied into Json before Release, after which the set must not be touched. A
    // null set has nothing to release.
    Json records = ReadStatusSet(set);
    if (set != nullptr) {
        set->Release();
    }
    Return("GetConnectStatus", records, DescribeStatusRecords(records));
    return records;
}

Json Session::QueryDevices() {
    Enter("GetDeviceList", Json::array(), "GetDeviceList()");
    INetConnectDeviceList* set = service_->GetDeviceList();
    Json records = ReadDeviceList(set);
    if (set != nullptr) {
        set->Release();
    }
    // Tells no answer from an empty one: a null set shows "null", an empty list "0 devices", a
    // single record "1 device: " and its description.
    std::string shown = "null";
    if (!records.is_null()) {
        shown = std::to_string(records.size()) + (records.size() == 1 ? " device" : " devices");
        if (!records.empty()) {
            shown += ": " + DescribeDeviceRecords(records);
        }
    }
    Return("GetDeviceList", records, shown);
    return records;
}

int32_t Session::Notify(uint32_t code, uint32_t wParam, uint32_t lParam) {
    Enter("Notify", {code, wParam, lParam},
          "Notify(" + std::to_string(code) + ", " + std::to_string(wParam) + ", " + std::to_string(lParam) + ")");
    const int32_t result = notify_->Notify(code, wParam, lParam);
    Return("Notify", result, std::to_string(result));
    return result;
}

void Session::Shutdown(const std::function<void()>& afterOnDestroy) {
    if (plugin_ == nullptr) {
        return;
    }
    if (listening_) {
        Enter("RemoveEventSink", {"listener"}, "RemoveEventSink(listener)");
        const bool removed = service_->RemoveEventSink(&listener_);
        Return("RemoveEventSink", removed, Shown(removed));
        listening_ = false;
    }
    // The host ends its use of the service face; the service itself lives
    // until the plug-in object is released.
    Enter("INDISService::Release", Json::array(), "Release() on the INDISService face");
    service_->Release();
    Return("INDISService::Release", nullptr, "done");

    using Clock = std::chrono::steady_clock;
    Enter("OnDestroy", Json::array(), "OnDestroy()");
    const auto start = Clock::now();
    if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin_)) {
        destroy->OnDestroy();
    }
    const auto destroyed = Clock::now();
    Return("OnDestroy", nullptr, "done");
    if (afterOnDestroy) {
        afterOnDestroy();
    }

    Enter("Release", Json::array(), "Release()");
    const auto releasing = Clock::now();
    plugin_->Release();
    const auto released = Clock::now();
    plugin_ = nullptr;
    service_ = nullptr;
    notify_ = nullptr;
    Return("Release", nullptr, "done");

    const double onDestroyMs = std::chrono::duration<double, std::milli>(destroyed - start).count();
    const double releaseMs = std::chrono::duration<double, std::milli>(released - releasing).count();
    const double totalMs = onDestroyMs + releaseMs;
    timeline_.Add(
        "shutdown",
        "OnDestroy and Release took " + Milliseconds(totalMs) + " (OnDestroy " + Milliseconds(onDestroyMs) +
            ", Release " + Milliseconds(releaseMs) + ")",
        {{"on_destroy_ms", Round3(onDestroyMs)}, {"release_ms", Round3(releaseMs)}, {"total_ms", Round3(totalMs)}});
}

void Session::Unload() {
    if (module_ == nullptr) {
        return;
    }
    module_.reset();
    timeline_.Add("unload", "module unloaded");
}
