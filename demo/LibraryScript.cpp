/*
 * Scripts the simulated connection library for the demo and turns the calls it receives into
 * timeline events. The constructor resets the simulator, sets its answers and then installs
 * OnLibraryCall as the observer, which builds a text and JSON fields for a call and adds them as
 * one "libcall" event. The call that registers the event also hands its thread to the watch that
 * ReportWorkerEnd asks later. With another library scripted_ is false, and the setters return at
 * once. Detach has to run before the timeline goes, since the observer reaches it by reference.
 */
#include "LibraryScript.h"

#include <array>

#include "NdisSim.hpp"
#include "SimulatorLink.h"

namespace {

// How long a drop waits for the worker to reset the event after the last one.
constexpr uint32_t kEventClearWaitMs = 20000;

// Indexed by function number, so the order has to follow the numbering of the NDISSIM constants.
// An entry left out would still compile and leave a null pointer at the end, from which
// OnLibraryCall would build a std::string.
constexpr std::array<const char*, NDISSIM_FUNCTION_COUNT> kFunctionNames = {
    "NdisGetConnState",  "NdisGetDeviceName",          "NdisSelectDevice",     "NdisConnect",         "NdisDisconnect",
    "NdisCancelConnect", "NdisConnectionNotification", "NdisOnPowerbroadcast", "NdisDestroyInstance",
};

// The filled text fields of a parameter block, by number ("text1 text2"):
// the demo never shows their content, which may hold credentials.
std::string FilledFields(const NdisConnectParams& params) {
    const char* const fields[] = {params.text1, params.text2, params.text3, params.text4,
                                  params.text5, params.text6, params.text7, params.text8};
    std::string filled;
    // The index counts from 0 and the field names from 1: with only the first and third fields
    // filled, the result is "text1, text3".
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (fields[i][0] != '\0') {
            filled += (filled.empty() ? "text" : ", text") + std::to_string(i + 1);
        }
    }
    return filled.empty() ? "no text" : filled;
}

}  // namespace

void LibraryScript::OnLibraryCall(const NdisSimCall* call, void* context) {
    // The context is the observed_ member the constructor passed, so the LibraryScript has to
    // outlive the last observed call.
    auto& observed = *static_cast<Observed*>(context);
    Timeline& timeline = observed.timeline;
    const std::string name = LibraryFunctionName(call->function);
    const std::string result = std::to_string(call->result);
    Json fields = {{"function", name}, {"result", call->result}};
    std::string text;
    switch (call->function) {
        case NDISSIM_GET_DEVICE_NAME:
            // The library's answer is a text, not a code.
            fields.erase("result");
            fields["index"] = call->intArg;
            text = name + "(" + std::to_string(call->intArg) + ")";
            break;
        case NDISSIM_SELECT_DEVICE:
            fields["name"] = std::string(call->text);
            text = name + "(" + Quoted(call->text) + ") -> " + result;
            break;
        case NDISSIM_CONNECT: {
            const std::string filled = FilledFields(call->params);
            fields["options"] = call->params.options;
            fields["filled"] = filled;
            text = name + "(block with " + filled + ", options " + std::to_string(call->params.options) +
                   "; callback) -> " + result;
            break;
        }
        case NDISSIM_CONNECTION_NOTIFICATION:
            // Only the module's worker registers the event.
            observed.worker.WatchCallingThread();
            fields["value"] = call->intArg;
            text = name + "(event, " + std::to_string(call->intArg) + ") -> " + result;
            break;
        case NDISSIM_ON_POWERBROADCAST:
            fields["wParam"] = call->wParam;
            fields["lParam"] = call->lParam;
            text = name + "(" + std::to_string(call->wParam) + ", " + std::to_string(call->lParam) + ") -> " + result;
            break;
        // The remaining functions are shown by name and result alone, with the two fields set at
        // the top.
        default:
            text = name + "() -> " + result;
            break;
    }
    timeline.Add("libcall", text, std::move(fields));
}

const char* LibraryFunctionName(int32_t function) {
    // Checked before the cast to size_t, which would turn -1 into a huge index into the table.
    if (function < 0 || function >= NDISSIM_FUNCTION_COUNT) {
        return "unknown";
    }
    return kFunctionNames[static_cast<size_t>(function)];
}

// Any mode other than none and thread reads as a report made inside NdisConnect. With the thread
// mode, progress 1 and error 0 the text is "progress 1, error 0 from a library thread".
std::string DescribeProgress(int32_t mode, int32_t progress, int32_t error) {
    if (mode == NDISSIM_PROGRESS_NONE) {
        return "nothing";
    }
    std::string text = "progress " + std::to_string(progress) + ", error " + std::to_string(error);
    return text + (mode == NDISSIM_PROGRESS_THREAD ? " from a library thread" : " inside NdisConnect");
}

LibraryScript::LibraryScript(Timeline& timeline, const LibraryAnswers& answers)
    : timeline_(timeline), scripted_(SimulatorLoaded()) {
    if (!scripted_) {
        // No observer is installed on this path, so Detach must not call the simulator to remove
        // one.
        attached_ = false;
        timeline_.Add("setup",
                      "library: another build of the connection library, not scripted (its calls are not shown)",
                      {{"scripted", false}});
        return;
    }
    NdisSimReset();
    ndissim::SetDevices(answers.devices);
    NdisSimSetResult(NDISSIM_CONNECT, answers.connectResult);
    NdisSimSetConnectProgress(answers.progressMode, answers.progress, answers.error);
    // Installed last, so that the first call reported already meets the scripted answers.
    NdisSimSetObserver(&OnLibraryCall, &observed_);

    std::string devices;
    for (const std::string& device : answers.devices) {
        devices += (devices.empty() ? "" : ", ") + Quoted(device);
    }
    Json deviceList = answers.devices;
    timeline_.Add("setup",
                  "library: devices " + (devices.empty() ? std::string("none") : devices) + "; NdisConnect answers " +
                      std::to_string(answers.connectResult) + "; then " +
                      DescribeProgress(answers.progressMode, answers.progress, answers.error),
                  {{"devices", deviceList},
                   {"connect_result", answers.connectResult},
                   {"progress_mode", answers.progressMode},
                   {"progress", answers.progress},
                   {"error", answers.error}});
}

LibraryScript::~LibraryScript() {
    // The observer goes first, because it points into this object, whose members are about to be
    // destroyed.
    Detach();
    if (scripted_) {
        NdisSimReset();
    }
}

void LibraryScript::Detach() {
    // The flag lets Detach run twice: after an early call, made before the timeline goes, the
    // destructor's call does nothing.
    if (attached_) {
        NdisSimSetObserver(nullptr, nullptr);
        attached_ = false;
    }
}

bool LibraryScript::ReportWorkerEnd() {
    if (!worker_.Watching()) {
        return true;
    }
    // OnDestroy has joined the worker; the system may take a moment more.
    const bool ended = worker_.Ended(std::chrono::seconds(2));
    // A worker that outlives the two seconds is only reported, by this event and the false result;
    // nothing here stops it.
    timeline_.Add("thread",
                  std::string("the module's worker thread (which registered the library's event) ") +
                      (ended ? "has ended" : "still runs"),
                  {{"worker", ended ? "ended" : "runs"}});
    return ended;
}

void LibraryScript::EndThreads() {
    if (!scripted_) {
        return;  // NdisDestroyInstance has ended them
    }
    // Blocks until the simulator is idle, so the event below is added only after its threads are
    // done.
    NdisSimWaitIdle();
    timeline_.Add("script", "library: its threads have ended");
}

void LibraryScript::SetProgress(int32_t mode, int32_t progress, int32_t error) {
    if (!scripted_) {
        return;
    }
    NdisSimSetConnectProgress(mode, progress, error);
    timeline_.Add("script", "library: accepted attempts report " + DescribeProgress(mode, progress, error),
                  {{"progress_mode", mode}, {"progress", progress}, {"error", error}});
}

void LibraryScript::SetConnState(int32_t state) {
    if (!scripted_) {
        return;
    }
    NdisSimSetConnState(state);
    timeline_.Add("script", "library: connection state " + std::to_string(state), {{"conn_state", state}});
}

int32_t LibraryScript::SignalDrop() {
    // A drop signalled before the worker has reset the event after the
    // previous one would be taken for that one: wait until the event is clear.
    if (NdisSimWaitEventClear(kEventClearWaitMs) == 1) {
        // A code of this function's own, beside those NdisSimSignalDrop returns. It comes after a
        // wait of up to 20 seconds (kEventClearWaitMs), with nothing signalled and no event added.
        return -3;
    }
    // Added before the signal, as the worker may wake at once and its own events should follow
    // this one.
    timeline_.Add("script", "library: the connection drops; the registered event is set");
    return NdisSimSignalDrop();
}
