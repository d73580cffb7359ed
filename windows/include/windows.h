// Linux stand-in for the part of the Win32 API that Dialbridge, its
// connection library and their tests use. It provides a subset of the real
// calls, intentionally, with the same names, signatures and results, so that
// the module's code is the same on both platforms. Outside the subset it
// fails as Windows does (FALSE, 0, WAIT_FAILED, an error code).
//
// Subset:
// - Events: CreateEventW (unnamed only; manual or auto reset), SetEvent,
//   ResetEvent, CloseHandle, WaitForSingleObject, WaitForMultipleObjects
//   (up to MAXIMUM_WAIT_OBJECTS handles, wait-any or wait-all). A closed or
//   unknown handle fails the call. Waits and Sleep are the only points where
//   a forced end of a thread (JThread::Kill) can land.
// - Sleep, GetTickCount64 (monotonic milliseconds), GetLastError and
//   SetLastError (per thread), GetCurrentThreadId.
// - MultiByteToWideChar and WideCharToMultiByte, flags 0, for the code pages
//   0 (CP_ACP, which is UTF-8 here), 65001 (UTF-8), 20127 (US-ASCII), 1252
//   and 28591 (ISO-8859-1). Any other code page fails with 0 and
//   ERROR_INVALID_PARAMETER. Input the code page cannot represent, or that is
//   not valid in it, is substituted (U+FFFD, or '?' in single-byte code pages)
//   rather than failed, one substitute per invalid byte or character; there is
//   no best-fit mapping. Other flags fail with ERROR_INVALID_FLAGS; as on
//   Windows, UTF-8 (and so CP_ACP here) takes no default character and no
//   used-default flag. Wide text is wchar_t, which is UTF-32 here.
// - SecureZeroMemory, which the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel32_export.h"

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uint64_t ULONGLONG;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef wchar_t WCHAR;
typedef BOOL* LPBOOL;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define CALLBACK
#define WINAPI
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u
#define CP_ACP 0u
#define CP_UTF8 65001u
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

extern "C" {
KERNEL32_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
KERNEL32_API BOOL SetEvent(HANDLE event);
KERNEL32_API BOOL ResetEvent(HANDLE event);
KERNEL32_API BOOL CloseHandle(HANDLE handle);
KERNEL32_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
KERNEL32_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
KERNEL32_API void Sleep(DWORD milliseconds);
KERNEL32_API ULONGLONG GetTickCount64(void);
KERNEL32_API DWORD GetLastError(void);
KERNEL32_API void SetLastError(DWORD error);
KERNEL32_API DWORD GetCurrentThreadId(void);
KERNEL32_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                                     int wideCount);
KERNEL32_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                                     int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);
KERNEL32_API void* SecureZeroMemory(void* destination, size_t length);
}
