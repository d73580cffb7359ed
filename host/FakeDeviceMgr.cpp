// The sample host's device manager: keeps the sinks registered with it.
#include "HostRegistry.h"

namespace samplehost {
namespace {

class CDeviceMgrImpl final : public DeviceMgrDefaults, public HostObject {
public:
    explicit CDeviceMgrImpl(SampleHost::State& state) : HostObject(state, HostObjectKind::DeviceMgr) {}

    void Release() override { End(); }
    int32_t GetLastError() override { return Unused("GetLastError"); }

    bool RegisterEventSink(IDeviceMgrEvent* sink) override {
        std::lock_guard lock(state_.mutex);
        Touch("RegisterEventSink");
        if (state_.recording) {
            state_.sinkCalls.push_back(SinkCall{true, sink});
        }
        state_.registeredSinks.push_back(sink);
        return true;
    }

    bool UnregisterEventSink(IDeviceMgrEvent* sink) override {
        std::lock_guard lock(state_.mutex);
        Touch("UnregisterEventSink");
        if (state_.recording) {
            state_.sinkCalls.push_back(SinkCall{false, sink});
        }
        return std::erase(state_.registeredSinks, sink) > 0;
    }

protected:
    int32_t Placeholder(Operation, int slot) override { return Unused(SlotName(slot)); }
};

}  // namespace

IBaseInterface* HandOutDeviceMgr(SampleHost::State& state) {
    IDeviceMgr* face = state.Keep(std::make_unique<CDeviceMgrImpl>(state));
    return face;
}

}  // namespace samplehost
