/* The waist between the module's two layers, in C: it includes nothing of
 * either layer, and both include it.
 *
 * Above it, the boundary layer (boundary/): the objects the host sees and
 * every call into host code, compiled in the host's C++ ABI too. Below it,
 * the core (core/): the service's logic in ordinary C++.
 *
 * Only what every compiler of the module lays out alike crosses: fixed-width
 * integers, pointers, NUL-terminated wide texts, opaque handles and plain
 * structs. Results: a function that makes something answers it, null when it
 * could not; every other one answers a WaistResult (WAIST_DONE or
 * WAIST_NOT_DONE) or nothing. No function keeps a text it is given beyond
 * the call, and no C++ exception leaves any of them. Ownership is stated at
 * each. */
#ifndef DIALBRIDGE_WAIST_H
#define DIALBRIDGE_WAIST_H

#include <stddef.h>
#include <stdint.h>

/* WAIST_NOEXCEPT marks the functions through which host code or a listener
 * can be reached. On Windows they are noexcept. On Linux the forced end of a
 * worker thread (see jthread.h) must be able to unwind through them, which
 * noexcept would turn into std::terminate. */
#if !defined(__cplusplus)
#define WAIST_NOEXCEPT
#define WAIST_NEVER_THROWS
#define WAIST_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#if defined(_WIN32)
#define WAIST_NOEXCEPT noexcept
#else
#define WAIST_NOEXCEPT noexcept(false)
#endif
#define WAIST_NEVER_THROWS noexcept
#define WAIST_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#endif

typedef int32_t WaistResult;
#define WAIST_NOT_DONE 0
#define WAIST_DONE 1

/* Opaque handles, defined by the core. */
typedef struct CoreService CoreService;   /* the connection service */
typedef struct CoreTextSink CoreTextSink; /* receives texts from the host */

/* One record of a record set. The status set's face reads connectName and
 * deviceName, the device list's deviceName and connectTypeName. */
typedef struct CoreRecord {
    const wchar_t* connectName;
    const wchar_t* deviceName;
    const wchar_t* connectTypeName;
    int32_t status;
} CoreRecord;

/* A record set as plain data: `count` rows and the texts they point to, all in
 * one block from CoreAlloc, which the set's owner frees with CoreFree. The
 * core fills it and never touches it again once handed out; `cursor` is the
 * boundary's (the core sets it to CORE_CURSOR_UNPLACED). */
typedef struct CoreRecordSet {
    const CoreRecord* rows;
    uint32_t count;
    uint32_t cursor;
    int32_t connectType; /* of every record */
} CoreRecordSet;
#define CORE_CURSOR_UNPLACED UINT32_MAX

/* The profile's texts in the order the parameter block takes them. */
#define CORE_PROFILE_TEXTS 10

/* --- Calls from the core out to the host, made by the boundary layer ------
 *
 * `context` is HostCalls::context, the boundary's host state. Each callback
 * makes its host calls inside one guard: an exception thrown by host code
 * ends in the boundary and is answered as stated. */
typedef struct HostCalls {
    void* context;

    /* Hands the host's locale text for `id` (under the module's name) to
     * `out` (CoreReceiveTexts, one text), before the locale manager is
     * released; nothing when there is no host, no manager or no text, or it
     * throws. */
    void (*loadText)(void* context, const wchar_t* id, uint32_t value, CoreTextSink* out) WAIST_NOEXCEPT;
    /* Reads the host's profile `name` (may be null). WAIST_DONE when it
     * exists and is valid, after its CORE_PROFILE_TEXTS texts were handed to
     * `out` in one CoreReceiveTexts (a getter that throws hands null). */
    WaistResult (*readProfile)(void* context, const wchar_t* name, CoreTextSink* out) WAIST_NOEXCEPT;
    /* Calls OnConnectStatus (with a face of `set`, lent for the call) or
     * OnMessage of `listeners[0]` to `listeners[count - 1]` in order, each in
     * its own guard: one that throws misses only its own call, and its trace
     * line is written at once. The core hands a broadcast's listeners over in
     * batches; `set` and `text` stay the core's. */
    void (*deliverStatus)(void* context, void* const* listeners, uint32_t count, CoreRecordSet* set) WAIST_NOEXCEPT;
    void (*deliverMessage)(void* context, void* const* listeners, uint32_t count, const wchar_t* text) WAIST_NOEXCEPT;
    /* Writes one trace line at `level` through the host's trace service;
     * nothing with no host or no trace service, or when it throws. */
    void (*writeTrace)(void* context, int32_t level, const char* line) WAIST_NOEXCEPT;
} HostCalls;

/* --- Memory ----------------------------------------------------------------
 * The core's allocator, for the boundary's objects and the record sets: null
 * when memory is exhausted. CoreFree takes null too. */
void* CoreAlloc(size_t size) WAIST_NEVER_THROWS;
void CoreFree(void* memory) WAIST_NEVER_THROWS;

/* --- The connection service -------------------------------------------------- */

/* Makes the service, publishes it for the library's progress callback and
 * makes (without starting) its worker thread; `calls` is copied, its context
 * must outlive the service. Null when it cannot be made. */
CoreService* CoreServiceNew(const HostCalls* calls) WAIST_NEVER_THROWS;
/* Stops the worker, waits until no progress callback still uses the service,
 * ends the library's use and frees it. No HostCalls are made afterwards. */
void CoreServiceDelete(CoreService* service) WAIST_NEVER_THROWS;

/* The operations. WAIST_NOT_DONE when the operation failed. */
WaistResult CoreConnect(CoreService* service, const wchar_t* connectionName) WAIST_NOEXCEPT;
WaistResult CoreDisconnect(CoreService* service, uint32_t value) WAIST_NOEXCEPT; /* always done */
/* `answer` receives the library's answer (0 when it failed). */
WaistResult CoreCancelConnect(CoreService* service, int32_t* answer) WAIST_NOEXCEPT;
/* A new set owned by the caller (freed with CoreFree), or null. */
CoreRecordSet* CoreGetConnectStatus(CoreService* service) WAIST_NOEXCEPT;
CoreRecordSet* CoreGetDeviceList(CoreService* service) WAIST_NOEXCEPT;
/* `listener` is the host's INetConnectEvent*, kept but not owned. Not done
 * for null, and when memory is exhausted. */
WaistResult CoreAddEventSink(CoreService* service, void* listener) WAIST_NEVER_THROWS;
/* Removes every registration of `listener` without allocating; not done for
 * null only. */
WaistResult CoreRemoveEventSink(CoreService* service, void* listener) WAIST_NEVER_THROWS;
/* The host's hibernate notice (the boundary passes on no other notification). */
void CoreHibernateNotice(CoreService* service, uint32_t wParam, uint32_t lParam) WAIST_NOEXCEPT;
/* The destroy notice's second half: stops the worker thread if it runs. */
void CoreStopWorker(CoreService* service) WAIST_NOEXCEPT;

/* --- Texts handed in by the boundary ------------------------------------------
 * Copies or converts `texts[0]` to `texts[count - 1]` (a null text: absent)
 * into the sink at once; none is kept. Not done when memory ran out. */
WaistResult CoreReceiveTexts(CoreTextSink* sink, const wchar_t* const* texts, uint32_t count) WAIST_NEVER_THROWS;

#if defined(__cplusplus)
} /* extern "C" */
#endif

/* The waist's layout, the same for every compiler of the module's targets. */
WAIST_STATIC_ASSERT(sizeof(HostCalls) == 6 * sizeof(void*), "HostCalls: a context and five function pointers");
WAIST_STATIC_ASSERT(offsetof(HostCalls, writeTrace) == 5 * sizeof(void*), "HostCalls: no padding");
WAIST_STATIC_ASSERT(sizeof(CoreRecord) == 4 * sizeof(void*), "CoreRecord: three texts and a status");
WAIST_STATIC_ASSERT(offsetof(CoreRecord, status) == 3 * sizeof(void*), "CoreRecord: no padding");
WAIST_STATIC_ASSERT(offsetof(CoreRecordSet, connectType) == sizeof(void*) + 8, "CoreRecordSet: no padding");
WAIST_STATIC_ASSERT(sizeof(wchar_t) == 2 || sizeof(wchar_t) == 4, "wide texts");

#endif /* DIALBRIDGE_WAIST_H */
