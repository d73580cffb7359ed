// The waist between the module's two layers.
//
// Below it, the core (core/): the connection service's logic in ordinary C++,
// with the standard library, threads and exceptions inside. Above it, the
// boundary layer (the folder above): the objects the host sees and every call
// into host objects, written so that it compiles in the host's C++ ABI, without
// the standard library and without letting an exception out.
//
// Only what both compilers lay out alike crosses: fixed-width integers, bool,
// pointers, NUL-terminated `const wchar_t*` texts, opaque handles and one
// struct of C function pointers with a context. Every function here is
// noexcept and answers with a plain result; none keeps a text it is given
// beyond the call. Ownership is stated at each function.
#pragma once

#include <cstddef>
#include <cstdint>

// WAIST_NOEXCEPT marks the functions through which host code or a listener
// can be reached. No C++ exception leaves them on any target: each catches
// what it calls. On Windows they are noexcept. On Linux the forced end of a
// worker thread (a thread unwound by cancellation, see jthread.h) must be able
// to unwind through them, which noexcept would turn into std::terminate.
#if defined(_WIN32)
#define WAIST_NOEXCEPT noexcept
#else
#define WAIST_NOEXCEPT noexcept(false)
#endif

extern "C" {

// Opaque handles, defined by the core.
struct CoreService;      // the connection service's state and logic
struct CoreStatusSet;    // connection status records with a cursor
struct CoreDeviceList;   // device records with a cursor
struct CoreText;         // receives one text from the host
struct CoreProfileFill;  // receives a profile's texts for the parameter block

// --- Calls from the core out to the host, made by the boundary layer ----------
//
// Each function makes its host calls inside one guard: an exception thrown by
// host code ends in the boundary layer and is answered as stated. `context`
// is HostCalls::context.
struct HostCalls {
    void* context;

    // Copies the host's locale text for `id` under `module` into `out`
    // (CoreTextAssign); leaves `out` empty when there is no host, no locale
    // manager or no text, or when the manager throws.
    void (*loadText)(void* context, const wchar_t* id, const wchar_t* module, uint32_t value,
                     CoreText* out) WAIST_NOEXCEPT;
    // Reads the host's profile `name` (may be null): true when the profile
    // exists and is valid, after each of its texts has been handed to `fill`
    // (CoreProfileFillText). False when there is no profile manager, no such
    // profile, an invalid one, or the manager throws. A getter that throws
    // hands an absent (null) text.
    bool (*readProfile)(void* context, const wchar_t* name, CoreProfileFill* fill) WAIST_NOEXCEPT;
    // Constructs the host's face of `set` in the set's face room
    // (CoreStatusSetFace) and answers it; the face then owns the set. Needs
    // no memory and cannot fail.
    void* (*placeStatus)(void* context, CoreStatusSet* set)WAIST_NOEXCEPT;
    // Ends a face made by placeStatus (and the set it owns).
    void (*releaseStatus)(void* context, void* statusFace) WAIST_NOEXCEPT;
    // Calls OnConnectStatus / OnMessage of `listeners[0]` to
    // `listeners[count - 1]` in order (each an INetConnectEvent*), each call
    // in its own guard: one that throws misses only its own call, and a trace
    // line ("CNDISServiceImpl::BroadcastStatus listener exception!", or
    // BroadcastMessage) is written at once. The core hands over a broadcast's
    // listeners in batches, so that a broadcast crosses the waist once per
    // batch, not per listener.
    void (*deliverStatus)(void* context, void* const* listeners, uint32_t count, void* statusFace) WAIST_NOEXCEPT;
    void (*deliverMessage)(void* context, void* const* listeners, uint32_t count, const wchar_t* text) WAIST_NOEXCEPT;
    // Writes one trace line at `level` through the host's trace service;
    // nothing with no host or no trace service, or when the service throws.
    void (*writeTrace)(void* context, int32_t level, const char* line) WAIST_NOEXCEPT;
};

// --- Memory -------------------------------------------------------------------

// The core's allocator, for the boundary layer's objects: null when memory is
// exhausted, never an exception. CoreFree takes null too.
void* CoreAlloc(size_t size) noexcept;
void CoreFree(void* memory) noexcept;

// --- Process-wide state ---------------------------------------------------------

// The host object given to SetHost (an IPluginHost*) and the module name for
// trace lines. Any thread may read them while another writes.
void CoreSetHost(void* host) noexcept;
void* CoreHost() noexcept;
void CoreSetModuleName(const char* name) noexcept;
const char* CoreModuleName() noexcept;

// --- The connection service ------------------------------------------------------

// The room the boundary layer's face of each kind of record set takes. The
// core makes every set it hands out with this room in the set's own block
// (CoreStatusSetFace, CoreDeviceListFace), so that a set and its face are
// one allocation. Each alignment is a power of two, at most that of
// max_align_t.
struct CoreFaceLayout {
    uint32_t statusFaceSize;
    uint32_t statusFaceAlign;
    uint32_t deviceListFaceSize;
    uint32_t deviceListFaceAlign;
};

// Makes the service's state, publishes it for the library's progress callback
// and makes (without starting) its worker thread. `calls` and `faces` are
// copied. Null when it cannot be made or `faces` cannot be served.
CoreService* CoreServiceNew(const HostCalls* calls, const CoreFaceLayout* faces) noexcept;
// Stops the worker thread, waits until no progress callback still uses the
// service, ends the library's use if it was in use, and frees the state.
// Afterwards nothing of the core calls the HostCalls again.
void CoreServiceDelete(CoreService* service) noexcept;

// The operations; each answers the plain result named, whatever fails inside.
bool CoreConnect(CoreService* service, const wchar_t* connectionName) WAIST_NOEXCEPT;  // false on failure
bool CoreDisconnect(CoreService* service, uint32_t value) WAIST_NOEXCEPT;              // true
int32_t CoreCancelConnect(CoreService* service) WAIST_NOEXCEPT;
// A new set owned by the caller, or null.
CoreStatusSet* CoreGetConnectStatus(CoreService* service) WAIST_NOEXCEPT;
CoreDeviceList* CoreGetDeviceList(CoreService* service) WAIST_NOEXCEPT;
// `listener` is the host's INetConnectEvent*, kept but not owned. False for
// null, and when memory is exhausted (not added).
bool CoreAddEventSink(CoreService* service, void* listener) noexcept;
// Removes every registration of `listener`, without allocating: false for
// null only.
bool CoreRemoveEventSink(CoreService* service, void* listener) noexcept;
// The host's hibernate notice (the boundary passes on no other notification).
void CoreHibernateNotice(CoreService* service, uint32_t wParam, uint32_t lParam) WAIST_NOEXCEPT;
// The destroy notice's second half: stops the worker thread if it runs.
void CoreStopWorker(CoreService* service) WAIST_NOEXCEPT;

// --- Texts handed in by the boundary layer ------------------------------------

// Copies `text` (null: empty) into `out`. False when memory is exhausted (out
// is then empty).
bool CoreTextAssign(CoreText* out, const wchar_t* text) noexcept;

// The profile's texts, by the field they fill.
enum CoreProfileField : uint32_t {
    kProfileText1 = 0,
    kProfileText2,
    kProfileText3,
    kProfileText4,
    kProfileText5,
    kProfileText6,
    kProfileText7,
    kProfileText8,
    kProfileOption1,
    kProfileOption2,
    kProfileFieldCount
};
// Converts `text` (null: absent) into its field of the parameter block at
// once; the text is not kept.
void CoreProfileFillText(CoreProfileFill* fill, CoreProfileField field, const wchar_t* text) noexcept;

// --- Record sets ----------------------------------------------------------------
//
// A set's texts stay valid until it is freed. At the end of the set (or
// before MoveFirst) the getters answer "" and 0.
//
// Each set carries the room for its face that the service's CoreFaceLayout
// asked for (CoreStatusSetFace, CoreDeviceListFace); freeing the set frees
// the room, so a face constructed there ends itself before it frees its set.

bool CoreStatusSetMoveFirst(CoreStatusSet* set) noexcept;
bool CoreStatusSetMoveNext(CoreStatusSet* set) noexcept;
const wchar_t* CoreStatusSetConnectName(const CoreStatusSet* set) noexcept;
const wchar_t* CoreStatusSetDeviceName(const CoreStatusSet* set) noexcept;
int32_t CoreStatusSetStatus(const CoreStatusSet* set) noexcept;
int32_t CoreStatusSetConnectType(const CoreStatusSet* set) noexcept;
void* CoreStatusSetFace(CoreStatusSet* set) noexcept;
// Frees the set together with its face room.
void CoreStatusSetFree(CoreStatusSet* set) noexcept;

bool CoreDeviceListMoveFirst(CoreDeviceList* list) noexcept;
bool CoreDeviceListMoveNext(CoreDeviceList* list) noexcept;
const wchar_t* CoreDeviceListDeviceName(const CoreDeviceList* list) noexcept;
const wchar_t* CoreDeviceListConnectTypeName(const CoreDeviceList* list) noexcept;
int32_t CoreDeviceListStatus(const CoreDeviceList* list) noexcept;
int32_t CoreDeviceListConnectType(const CoreDeviceList* list) noexcept;
void* CoreDeviceListFace(CoreDeviceList* list) noexcept;
void CoreDeviceListFree(CoreDeviceList* list) noexcept;

}  // extern "C"

// The waist's layout, the same for every compiler of the module's targets.
static_assert(sizeof(HostCalls) == 8 * sizeof(void*), "HostCalls: a context and seven function pointers");
static_assert(offsetof(HostCalls, context) == 0);
static_assert(offsetof(HostCalls, loadText) == 1 * sizeof(void*));
static_assert(offsetof(HostCalls, readProfile) == 2 * sizeof(void*));
static_assert(offsetof(HostCalls, placeStatus) == 3 * sizeof(void*));
static_assert(offsetof(HostCalls, releaseStatus) == 4 * sizeof(void*));
static_assert(offsetof(HostCalls, deliverStatus) == 5 * sizeof(void*));
static_assert(offsetof(HostCalls, deliverMessage) == 6 * sizeof(void*));
static_assert(offsetof(HostCalls, writeTrace) == 7 * sizeof(void*));
static_assert(sizeof(CoreFaceLayout) == 16);
static_assert(offsetof(CoreFaceLayout, statusFaceSize) == 0);
static_assert(offsetof(CoreFaceLayout, statusFaceAlign) == 4);
static_assert(offsetof(CoreFaceLayout, deviceListFaceSize) == 8);
static_assert(offsetof(CoreFaceLayout, deviceListFaceAlign) == 12);
static_assert(sizeof(CoreProfileField) == 4);
static_assert(sizeof(wchar_t) == 2 || sizeof(wchar_t) == 4);
