// The demo's hold on the simulated connection library: what it is scripted
// to answer, and every call it receives put on the timeline as a "libcall"
// event on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NdisSimControl.h"
#include "ThreadWatch.h"
#include "Timeline.h"

// What the library answers.
struct LibraryAnswers {
    std::vector<std::string> devices;
    int32_t connectResult = 0;  // what NdisConnect returns
    int32_t progressMode = 0;   // NdisSimProgressMode of accepted attempts
    int32_t progress = 1;       // their report: progress code
    int32_t error = 0;          //               and error code
};

// Resets the library, applies `answers` and routes every call to
// `timeline` until the object goes (which resets the library again).
class LibraryScript {
public:
    LibraryScript(Timeline& timeline, const LibraryAnswers& answers);
    ~LibraryScript();
    LibraryScript(const LibraryScript&) = delete;
    LibraryScript& operator=(const LibraryScript&) = delete;

    // How accepted attempts are reported from now on; shown as a "script"
    // event.
    void SetProgress(int32_t mode, int32_t progress, int32_t error);
    // What NdisGetConnState answers from now on.
    void SetConnState(int32_t state);
    // Sets the event the detection thread registered, from a library thread,
    // once the worker has reset it after the previous drop. The library's
    // result: 0, or -1 when no event is registered; -3 when the event stays
    // set.
    int32_t SignalDrop();
    // Waits until no library thread runs: a thread that delivered a progress
    // report may still be returning through the module's callback, so the
    // module is unloaded only after this.
    void EndThreads();
    // Stops routing calls to the timeline (before the timeline goes).
    void Detach();
    // Whether the module's worker thread (the thread that registered the
    // library's event) has ended, shown as a "thread" event; for the host to
    // ask once OnDestroy has returned. True, and nothing shown, when no
    // worker was seen (no Connect, or another library).
    bool ReportWorkerEnd();
    // False when another build of the library runs (--library): nothing is
    // scripted and its calls are not shown.
    bool Scripted() const { return scripted_; }

private:
    // What the library's observer reaches, on the calling thread.
    struct Observed {
        Timeline& timeline;
        ThreadWatch& worker;
    };
    static void OnLibraryCall(const NdisSimCall* call, void* context);

    Timeline& timeline_;
    ThreadWatch worker_;
    Observed observed_{timeline_, worker_};
    bool scripted_ = true;
    bool attached_ = true;
};

// "NdisConnect" and so on, by NdisSimFunction number.
const char* LibraryFunctionName(int32_t function);
// A readable account of the progress script: "progress 1 from a library thread".
std::string DescribeProgress(int32_t mode, int32_t progress, int32_t error);
