// The host object the demo hands to the module: the sample host's, with its
// trace service tapped. Every call passes through to the SampleHost, which
// answers it and keeps its records; trace lines are also put on the timeline
// as they are written, on the thread that writes them.
#pragma once

#include <HostDefaults.h>
#include <PluginHost.h>
#include <TraceService.h>

#include <atomic>

#include "SampleHost.h"
#include "Timeline.h"

class TracingHost final : public PluginHostDefaults {
public:
    TracingHost(SampleHost& host, Timeline& timeline);
    TracingHost(const TracingHost&) = delete;
    TracingHost& operator=(const TracingHost&) = delete;

    IPluginHost* Host() { return this; }

    void Release() override { inner_.Release(); }
    int32_t GetLastError() override { return inner_.GetLastError(); }
    // The trace service is answered with the tap, every other lookup as the
    // SampleHost answers it.
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override;

protected:
    // The placeholder slots pass to the SampleHost, which records them.
    int32_t Placeholder(Operation operation, int) override {
        IPluginHost& inner = inner_;
        return (inner.*operation)();
    }

private:
    // Lives as long as the host, like the trace service it stands in front of.
    class TraceTap final : public ITraceService {
    public:
        explicit TraceTap(TracingHost& owner) : owner_(owner) {}
        void Release() override;
        int32_t GetLastError() override;
        int32_t WriteTrace(int32_t level, const char* module, const char* file, int32_t line,
                           const char* text) override;

    private:
        TracingHost& owner_;
    };

    SampleHost& inner_;
    Timeline& timeline_;
    TraceTap tap_;
    // The SampleHost's own trace service: one object for the host's life.
    std::atomic<ITraceService*> innerTrace_{nullptr};
};
