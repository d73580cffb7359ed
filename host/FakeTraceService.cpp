// The sample host's trace service: one object for the host's life, keeping
// every line written to it.
#include <TraceService.h>

#include "HostRegistry.h"

namespace samplehost {
namespace {

// Release ends in HostObject::End, which for the Trace kind counts misuse but leaves the object
// usable.
class CTraceServiceImpl final : public HostFake<ITraceService> {
public:
    explicit CTraceServiceImpl(SampleHost::State& state) : HostFake(state, HostObjectKind::Trace) {}

    int32_t WriteTrace(int32_t level, const char* module, const char* file, int32_t line, const char* text) override {
        std::lock_guard lock(state_.mutex);
        Touch("WriteTrace");
        // Touch comes first, so a call set to throw still shows among the events, though it adds
        // no trace line.
        state_.ThrowIf(HostThrow::TraceWrite);
        if (state_.recording) {
            // A null module stays nullopt, apart from an empty one; a null file or text is kept as
            // "".
            state_.traceLines.push_back(
                TraceLine{level, module != nullptr ? std::optional<std::string>(module) : std::nullopt,
                          file != nullptr ? file : "", line, text != nullptr ? text : "", ThreadId()});
        }
        return 0;
    }
};

}  // namespace

void MakeTraceService(SampleHost::State& state) {
    auto trace = std::make_unique<CTraceServiceImpl>(state);
    // Taken before the move, which leaves the local pointer null.
    state.traceFace = trace.get();
    state.trace = std::move(trace);
}

}  // namespace samplehost
