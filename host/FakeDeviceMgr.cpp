// The sample host's device manager: keeps the sinks registered with it.
#include "HostRegistry.h"

namespace samplehost {
namespace {

class CDeviceMgrImpl final : public HostFakeWithSlots<DeviceMgrDefaults> {
public:
    explicit CDeviceMgrImpl(SampleHost::State& state) : HostFakeWithSlots(state, HostObjectKind::DeviceMgr) {}

    bool RegisterEventSink(IDeviceMgrEvent* sink) override {
        std::lock_guard lock(state_.mutex);
        Touch("RegisterEventSink");
        // Comes before the record and the list, so a registration that throws here leaves no trace
        // in either.
        state_.ThrowIf(HostThrow::SinkRegistration);
        if (state_.recording) {
            state_.sinkCalls.push_back(SinkCall{true, sink});
        }
        // Duplicates are kept: a sink registered twice is in the list twice.
        state_.registeredSinks.push_back(sink);
        return true;
    }

    bool UnregisterEventSink(IDeviceMgrEvent* sink) override {
        std::lock_guard lock(state_.mutex);
        Touch("UnregisterEventSink");
        state_.ThrowIf(HostThrow::SinkRegistration);
        if (state_.recording) {
            state_.sinkCalls.push_back(SinkCall{false, sink});
        }
        // Removes every entry equal to the sink, so one call undoes a double registration. False
        // means that none was found, though the call is still recorded.
        return std::erase(state_.registeredSinks, sink) > 0;
    }
};

}  // namespace

IBaseInterface* HandOutDeviceMgr(SampleHost::State& state) {
    return state.Keep(std::make_unique<CDeviceMgrImpl>(state));
}

}  // namespace samplehost
