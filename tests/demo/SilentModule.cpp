// A plug-in module that takes every call and reports nothing: its service
// accepts each Connect but never calls a listener, the library or the trace
// service. The demo run against it must notice the missing reports and end
// with exit status 1 instead of claiming success.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <Notify.h>

#include <cstdint>

namespace {

class SilentService final : public INDISService, public INotifySink {
public:
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    bool Connect(const wchar_t*) override { return true; }
    bool Disconnect(uint32_t) override { return true; }
    int32_t CancelConnect() override { return 0; }
    INetConnectStatus* GetConnectStatus() override { return nullptr; }
    INetConnectDeviceList* GetDeviceList() override { return nullptr; }
    bool AddEventSink(INetConnectEvent* sink) override { return sink != nullptr; }
    bool RemoveEventSink(INetConnectEvent* sink) override { return sink != nullptr; }
    int32_t Notify(uint32_t, uint32_t, uint32_t) override { return 0; }
};

class SilentPlugin final : public IBasePlugin, public IDestroyEvent {
public:
    void Release() override { delete this; }
    int32_t GetLastError() override { return 0; }
    void SetHost(IPluginHost*) override {}
    bool Initialize() override { return true; }
    bool GetInterface(uint32_t number, IBaseInterface** out) override {
        if (out == nullptr) {
            return false;
        }
        if (number == kInterfaceNDISService) {
            INDISService* face = &service_;
            *out = face;
            return true;
        }
        if (number == kInterfaceNotifySink) {
            INotifySink* face = &service_;
            *out = face;
            return true;
        }
        *out = nullptr;
        return false;
    }
    uint32_t GetPluginType() override { return 1; }
    const char* GetPluginGuid() override { return "00000000-0000-0000-0000-000000000000"; }
    uint32_t GetPluginVersion() override { return 1; }
    const char* GetPluginName() override { return "Silent"; }
    bool IsPluginEnabled() override { return true; }
    void OnDestroy() override {}

private:
    ~SilentPlugin() = default;
    SilentService service_;
};

}  // namespace

PLUGIN_EXPORT IBasePlugin* CreatePlugin() {
    return new SilentPlugin();
}
