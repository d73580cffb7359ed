// The NDIS connection library's one public header: its functions, as the
// module imports them, and the connection parameter block it hands to
// NdisConnect.
//
// C linkage, cdecl, undecorated names; one implicit instance per process.
// Integer arguments and results are 32 bits wide. The progress callback uses
// the Windows CALLBACK convention. Any build of the library that exports these
// nine functions can stand in the module's place: the module links to it
// dynamically (NDISAPI.dll, or libNDISAPI.so on Linux).
#pragma once

#include <windows.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(NDISAPI_BUILDING)
#define NDISAPI_API __declspec(dllexport)
#else
#define NDISAPI_API __declspec(dllimport)
#endif
#else
#define NDISAPI_API __attribute__((visibility("default")))
#endif

// The connection parameter block: a plain byte layout of 2060 bytes with no
// gaps. Each text field holds 8-bit text followed by a NUL and zero bytes.
#pragma pack(push, 1)
struct NdisConnectParams {
    static constexpr size_t kTextFieldSize = 257;
    static constexpr size_t kMaxTextBytes = kTextFieldSize - 1;
    static constexpr uint32_t kOption1 = 1;
    static constexpr uint32_t kOption2 = 2;

    char text1[kTextFieldSize];
    char text2[kTextFieldSize];
    char text3[kTextFieldSize];
    char text4[kTextFieldSize];
    char text5[kTextFieldSize];
    char text6[kTextFieldSize];
    char text7[kTextFieldSize];
    char text8[kTextFieldSize];
    uint32_t options;  // little-endian
};
#pragma pack(pop)

static_assert(sizeof(NdisConnectParams) == 2060);
static_assert(offsetof(NdisConnectParams, text1) == 0);
static_assert(offsetof(NdisConnectParams, text2) == 257);
static_assert(offsetof(NdisConnectParams, text3) == 514);
static_assert(offsetof(NdisConnectParams, text4) == 771);
static_assert(offsetof(NdisConnectParams, text5) == 1028);
static_assert(offsetof(NdisConnectParams, text6) == 1285);
static_assert(offsetof(NdisConnectParams, text7) == 1542);
static_assert(offsetof(NdisConnectParams, text8) == 1799);
static_assert(offsetof(NdisConnectParams, options) == 2056);
static_assert(std::endian::native == std::endian::little, "options is written in native byte order");

// The library's progress report: (unused, progress code, error code).
// Progress 1 means connected; error 0 means none.
typedef void(CALLBACK* NdisProgressCallback)(uint32_t, int32_t progress, int32_t error);

extern "C" {
// 1 = connected; any other value = not connected.
NDISAPI_API int32_t NdisGetConnState(void);
// The NUL-terminated 8-bit name of device `index`; never null; empty past the
// last device. The library keeps the text; callers copy it at once.
NDISAPI_API const char* NdisGetDeviceName(int32_t index);
// Chooses the device by a name as NdisGetDeviceName returned it.
NDISAPI_API int32_t NdisSelectDevice(const char* name);
// 0 = the attempt has started and its outcome comes through `callback`;
// otherwise an error code. The block lives only for the call.
NDISAPI_API int32_t NdisConnect(NdisConnectParams* params, NdisProgressCallback callback);
NDISAPI_API int32_t NdisDisconnect(void);
NDISAPI_API int32_t NdisCancelConnect(void);
// Registers a manual-reset event that the library sets whenever the
// connection goes down. 0 = registered.
NDISAPI_API int32_t NdisConnectionNotification(HANDLE event, int32_t value);
// The host's power broadcast, passed on unchanged.
NDISAPI_API int32_t NdisOnPowerbroadcast(uint32_t wParam, uint32_t lParam);
// Ends the library's use; the last call. When it returns, no thread of the
// library is still inside the progress callback: the module may be unloaded.
NDISAPI_API int32_t NdisDestroyInstance(void);
}
