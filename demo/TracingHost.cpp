/*
 * Slips a tap in front of the sample host's trace service, so that a line the module writes lands
 * on the timeline before the real service receives it. A lookup goes to the inner host first; if
 * that hands out a trace service, its pointer is kept in an atomic shared with the tap and the
 * caller gets the tap instead. The tap's calls load that pointer and pass on.
 */
#include "TracingHost.h"

#include <cstring>
#include <string>

TracingHost::TracingHost(SampleHost& host, Timeline& timeline) : inner_(host), timeline_(timeline), tap_(*this) {}

int32_t TracingHost::QueryService(const char* id, uint32_t number, IBaseInterface** out) {
    const int32_t result = inner_.QueryService(id, number, out);
    const bool isTrace =
        id != nullptr && std::strcmp(id, HostService::kTraceId) == 0 && number == HostService::kTraceNumber;
    if (isTrace && out != nullptr && *out != nullptr) {
        // The module uses the trace service without a cast, as handed out.
        innerTrace_.store(static_cast<ITraceService*>(*out));
        // The real pointer must be stored before this overwrites *out, which is the only place it
        // came from.
        ITraceService* tap = &tap_;
        *out = tap;
    }
    return result;
}

void TracingHost::TraceTap::Release() {
    if (ITraceService* inner = owner_.innerTrace_.load()) {
        inner->Release();
    }
}

int32_t TracingHost::TraceTap::GetLastError() {
    ITraceService* inner = owner_.innerTrace_.load();
    return inner != nullptr ? inner->GetLastError() : 0;
}

int32_t TracingHost::TraceTap::WriteTrace(int32_t level, const char* module, const char* file, int32_t line,
                                          const char* text) {
    // std::string cannot be built from a null pointer, so these copies stand in; the inner service
    // still receives the original pointers.
    const std::string moduleText = module != nullptr ? module : "(null)";
    const std::string fileText = file != nullptr ? file : "";
    const std::string lineText = text != nullptr ? text : "";
    owner_.timeline_.Add("trace",
                         "level " + std::to_string(level) + ", " + moduleText + ", " + fileText + ":" +
                             std::to_string(line) + ": " + lineText,
                         {{"level", level},
                          {"module", module != nullptr ? Json(moduleText) : Json(nullptr)},
                          {"file", fileText},
                          {"line", line},
                          {"text", lineText}});
    ITraceService* inner = owner_.innerTrace_.load();
    return inner != nullptr ? inner->WriteTrace(level, module, file, line, text) : 0;
}
