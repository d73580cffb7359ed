// Stand-in for the part of MFC that an extension module's DLL entry uses, and
// nothing more: AFX_EXTENSION_MODULE, AfxInitExtensionModule,
// CDynLinkLibrary and AfxTermExtensionModule. The same code builds on Linux
// (over the Win32 stand-in) and on Windows.
//
// Memory comes from the standard operator new, which reports exhaustion by
// throwing std::bad_alloc, as MFC's does by throwing; the module relies on
// that. Every call here is thread-safe.
#pragma once

#include <windows.h>

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized = FALSE;
    HMODULE hModule = nullptr;
    HMODULE hResource = nullptr;
    // The real entry moves the class and factory lists here before static constructors run.
    void* pFirstSharedClass = nullptr;
    void* pFirstSharedFactory = nullptr;
};

// Initialises `state` for the module `module` (its resources are looked up
// there too). TRUE on success, and at once when `state` is already
// initialised; FALSE when the load must fail. The stand-in has no class or
// factory lists: their fields stay null.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module);

// Deletes the libraries made for `state` (every library of the chain when
// `all` is TRUE) and marks `state` uninitialised.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all = FALSE);

// One module's entry in the process-wide chain of libraries, made with
// `new CDynLinkLibrary(state)` after AfxInitExtensionModule. It leaves the
// chain when deleted; AfxTermExtensionModule deletes it.
class CDynLinkLibrary {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system = FALSE);
    ~CDynLinkLibrary();
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    const AFX_EXTENSION_MODULE* Module() const { return module_; }

    HMODULE m_hModule;
    HMODULE m_hResource;
    BOOL m_bSystem;

private:
    AFX_EXTENSION_MODULE* module_;
};

// Test controls, not MFC: the next AfxInitExtensionModule returns FALSE; the
// number of libraries in the chain.
void AfxStandInFailNextInit();
int AfxStandInLibraryCount();
