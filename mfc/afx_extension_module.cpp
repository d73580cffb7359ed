// The process-wide chain of extension-module libraries.

#include <afxdllx.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

struct Chain {
    std::mutex mutex;
    std::vector<CDynLinkLibrary*> libraries;  // guarded by mutex
    bool failNextInit = false;                // guarded by mutex
};

// Made on first use, which is the module's attach at the latest, so it is
// destroyed after the detach has run: static objects go in the reverse order
// of their making, on unload as at exit. A leaked chain would stay behind each
// time the module is unloaded.
Chain& TheChain() {
    static Chain chain;
    return chain;
}

}  // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module) {
    Chain& chain = TheChain();
    const std::lock_guard<std::mutex> lock(chain.mutex);
    if (chain.failNextInit) {
        chain.failNextInit = false;
        return FALSE;
    }
    if (state.bInitialized == FALSE) {
        state.hModule = module;
        state.hResource = module;
        state.pFirstSharedClass = nullptr;
        state.pFirstSharedFactory = nullptr;
        state.bInitialized = TRUE;
    }
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all) {
    Chain& chain = TheChain();
    std::vector<CDynLinkLibrary*> ending;
    {
        const std::lock_guard<std::mutex> lock(chain.mutex);
        const auto ends = [&state, all](const CDynLinkLibrary* library) {
            return all != FALSE || library->Module() == &state;
        };
        std::copy_if(chain.libraries.begin(), chain.libraries.end(), std::back_inserter(ending), ends);
        chain.libraries.erase(std::remove_if(chain.libraries.begin(), chain.libraries.end(), ends),
                              chain.libraries.end());
        state.bInitialized = FALSE;
    }
    // Deleted outside the lock, which their destructors take.
    for (CDynLinkLibrary* library : ending) {
        delete library;
    }
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(system), module_(&state) {
    Chain& chain = TheChain();
    const std::lock_guard<std::mutex> lock(chain.mutex);
    chain.libraries.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() {
    Chain& chain = TheChain();
    const std::lock_guard<std::mutex> lock(chain.mutex);
    const auto found = std::find(chain.libraries.begin(), chain.libraries.end(), this);
    if (found != chain.libraries.end()) {
        chain.libraries.erase(found);
    }
}

void AfxStandInFailNextInit() {
    Chain& chain = TheChain();
    const std::lock_guard<std::mutex> lock(chain.mutex);
    chain.failNextInit = true;
}

int AfxStandInLibraryCount() {
    Chain& chain = TheChain();
    const std::lock_guard<std::mutex> lock(chain.mutex);
    return static_cast<int>(chain.libraries.size());
}
