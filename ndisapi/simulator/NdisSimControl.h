// Control interface of the simulated connection library (libNDISAPI.so /
// NDISAPI.dll built from ndisapi/). Tests and the demo script the library
// through these calls; the module sees only the nine NDISAPI functions.
//
// Every function is thread-safe. Text arguments are copied.
#pragma once

#include <cstdint>

#include "NDISAPI.h"

extern "C" {

enum NdisSimFunction : int32_t {
    NDISSIM_GET_CONN_STATE = 0,
    NDISSIM_GET_DEVICE_NAME,
    NDISSIM_SELECT_DEVICE,
    NDISSIM_CONNECT,
    NDISSIM_DISCONNECT,
    NDISSIM_CANCEL_CONNECT,
    NDISSIM_CONNECTION_NOTIFICATION,
    NDISSIM_ON_POWERBROADCAST,
    NDISSIM_DESTROY_INSTANCE,
    NDISSIM_FUNCTION_COUNT
};

// How NdisConnect delivers the progress report scripted with
// NdisSimSetConnectProgress.
enum NdisSimProgressMode : int32_t {
    NDISSIM_PROGRESS_NONE = 0,    // no report
    NDISSIM_PROGRESS_INLINE = 1,  // inside NdisConnect, on the caller's thread
    NDISSIM_PROGRESS_THREAD = 2,  // after NdisConnect returned, on a library thread
};

// One call the library received, with its arguments.
struct NdisSimCall {
    int32_t function;               // NdisSimFunction
    int32_t intArg;                 // index (GetDeviceName), value (ConnectionNotification)
    uint32_t wParam;                // OnPowerbroadcast
    uint32_t lParam;                // OnPowerbroadcast
    HANDLE event;                   // ConnectionNotification
    NdisProgressCallback callback;  // Connect
    int32_t result;                 // what the library returned
    uint32_t threadId;              // the calling thread (GetCurrentThreadId)
    char text[1024];                // SelectDevice's name (cut, NUL-terminated)
    NdisConnectParams params;       // Connect: the block as received
};

// Back to the initial state: no devices, every result 0, connection state 0,
// no progress report, no event, no observer, an empty call log. Waits for
// library threads still delivering.
NDISAPI_API void NdisSimReset(void);

// The device list: NdisGetDeviceName(i) gives names[i] for i < count and ""
// past it. With `endless` non-zero every index gives a non-empty name
// ("Device <index>") and the list is ignored.
NDISAPI_API void NdisSimSetDevices(const char* const* names, int32_t count);
NDISAPI_API void NdisSimSetEndlessDevices(int32_t endless);

// The value that `function` returns from now on (for GetDeviceName: ignored).
NDISAPI_API void NdisSimSetResult(int32_t function, int32_t value);
// What NdisGetConnState returns (same as SetResult for that function).
NDISAPI_API void NdisSimSetConnState(int32_t state);

// The report each accepted NdisConnect delivers.
NDISAPI_API void NdisSimSetConnectProgress(int32_t mode, int32_t progress, int32_t error);
// Calls the latest callback given to NdisConnect now: on a new library
// thread when onLibraryThread is non-zero (and waits for it to return), else
// on the calling thread. -1 when no callback is known.
NDISAPI_API int32_t NdisSimFireProgress(int32_t progress, int32_t error, int32_t onLibraryThread);
// The same without waiting; the thread is joined by NdisSimWaitIdle/Reset.
NDISAPI_API int32_t NdisSimFireProgressAsync(int32_t progress, int32_t error);
// Waits until no library thread is delivering.
NDISAPI_API void NdisSimWaitIdle(void);

// The address of the parameter block that the latest NdisConnect received
// (null before the first one), so that a test can look at the caller's block
// while the caller still owns it.
NDISAPI_API const NdisConnectParams* NdisSimLastConnectParams(void);

// Sets the event registered with NdisConnectionNotification, from a library
// thread (waits for that thread). -1 when no event is registered.
NDISAPI_API int32_t NdisSimSignalDrop(void);
// Waits until the registered event is clear, at most `timeoutMs`: its owner
// resets it after each drop it has seen, and a drop signalled before that
// reset is one drop with the previous one. 0 once it is clear, 1 on time-out,
// -1 when no event is registered.
NDISAPI_API int32_t NdisSimWaitEventClear(uint32_t timeoutMs);
// Closes the registered event behind its owner's back, so that the owner's
// ResetEvent fails. -1 when no event is registered.
NDISAPI_API int32_t NdisSimCloseEvent(void);

// The call log.
NDISAPI_API int32_t NdisSimCallCount(void);
// Copies call `index` into *out; -1 when there is no such call.
NDISAPI_API int32_t NdisSimGetCall(int32_t index, NdisSimCall* out);
NDISAPI_API int32_t NdisSimCountCalls(int32_t function);
NDISAPI_API void NdisSimClearCalls(void);
// With `enabled` zero, calls are not logged (for benchmarks); on by default.
NDISAPI_API void NdisSimSetLogging(int32_t enabled);

// Called after every call the library receives, on the calling thread, with
// no lock held. Null removes it.
typedef void (*NdisSimObserver)(const NdisSimCall* call, void* context);
NDISAPI_API void NdisSimSetObserver(NdisSimObserver observer, void* context);

// Non-zero when the calling thread is one of the library's own threads.
NDISAPI_API int32_t NdisSimIsLibraryThread(void);
}
