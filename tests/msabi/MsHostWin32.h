// The Win32 and C runtime functions the Microsoft-ABI test host uses, declared
// here because that host is built without any SDK or C++ library headers;
// and the control calls of the simulated connection library it drives.
#pragma once

#include <cstdint>

using HANDLE = void*;
using HMODULE = void*;

extern "C" {
__declspec(dllimport) HMODULE __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(HMODULE module);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) const wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) HANDLE
    __stdcall CreateEventW(void* attributes, int manualReset, int initialState, const wchar_t* name);
__declspec(dllimport) int __stdcall SetEvent(HANDLE event);
__declspec(dllimport) uint32_t __stdcall WaitForSingleObject(HANDLE handle, uint32_t milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) uint32_t __stdcall GetCurrentThreadId();
__declspec(dllimport) int __stdcall QueryPerformanceCounter(int64_t* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(int64_t* frequency);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);

__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) int __cdecl fflush(void* stream);

// The simulated connection library's control calls (ndisapi/simulator/NdisSimControl.h).
enum : int32_t { kSimConnect = 3, kSimConnectionNotification = 6, kSimOnPowerbroadcast = 7 };
enum : int32_t { kSimProgressThread = 2 };
__declspec(dllimport) void __cdecl NdisSimReset();
__declspec(dllimport) void __cdecl NdisSimSetDevices(const char* const* names, int32_t count);
__declspec(dllimport) void __cdecl NdisSimSetConnState(int32_t state);
__declspec(dllimport) void __cdecl NdisSimSetConnectProgress(int32_t mode, int32_t progress, int32_t error);
__declspec(dllimport) void __cdecl NdisSimWaitIdle();
__declspec(dllimport) int32_t __cdecl NdisSimSignalDrop();
__declspec(dllimport) int32_t __cdecl NdisSimCountCalls(int32_t function);
__declspec(dllimport) int32_t __cdecl NdisSimIsLibraryThread();
// The observer sees each call's record; only its first field, the function, is read here.
struct NdisSimCallHead {
    int32_t function;
};
typedef void(__cdecl* NdisSimObserver)(const NdisSimCallHead* call, void* context);
__declspec(dllimport) void __cdecl NdisSimSetObserver(NdisSimObserver observer, void* context);
}
