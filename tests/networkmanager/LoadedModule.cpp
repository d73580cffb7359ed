/*
 * Loads the plugin module the way a host would, on top of a chosen build of the connection
 * library, and checks what the module reports through its interfaces. Load fills the handles,
 * pointers and flags one step at a time, and Close reads them to undo just the steps that were
 * reached, so a Load cut short by a fatal assertion can still be cleaned up. The Expect methods
 * need a finished Load, because they use the service pointer, the listener and the host thread id
 * recorded there.
 */
#include "LoadedModule.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <climits>
#include <vector>

#include "HostSetup.h"

namespace {

// Folder of the running program with its trailing slash: "/build/bin/tests" has its last slash at
// index 10, so the first 11 characters, "/build/bin/", are returned. If the link cannot be read
// the result is empty, and paths built on it become relative to the working directory.
std::string BinFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink writes no terminator and returns -1 on failure, so the length has to be set by
    // hand.
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

}  // namespace

LoadedModule::~LoadedModule() {
    Close();
}

void LoadedModule::Load(Library library, const std::wstring& connection) {
    const std::string folder = BinFolder();
    const std::string libraryPath = folder + "networkmanager/libNDISAPI.so";
    if (library == Library::OpenByPath) {
        library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    } else {
        // RTLD_NOLOAD loads nothing: it returns a handle only if this file is already in the
        // process, and that handle counts as a reference which Close gives back.
        library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library_, nullptr) << "this program's libNDISAPI.so is not the NetworkManager build";
    }
    module_ = dlopen((folder + "libDialbridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    // The module's libNDISAPI.so is this library, not the simulator beside it.
    void* bound = dlopen("libNDISAPI.so", RTLD_NOW | RTLD_NOLOAD);
    // dlopen returns the same handle for the same loaded object, so comparing handles shows which
    // library the name resolves to.
    EXPECT_EQ(bound, library_);
    if (bound != nullptr) {
        dlclose(bound);
    }
    auto create = reinterpret_cast<CreatePluginFn>(dlsym(module_, kCreatePluginSymbol));
    ASSERT_NE(create, nullptr);

    host_.SetDialbridgeMessages();
    ProfileData profile;
    profile.texts[0] = connection;
    host_.SetProfile(L"Internet", profile);
    // A connection to build whose APN is longer than NetworkManager allows:
    // the library refuses it at once (51), before NetworkManager is asked.
    ProfileData stale;
    stale.texts[0] = L"Nowhere";
    stale.texts[5] = std::wstring(65, L'a');
    host_.SetProfile(L"Stale", stale);

    plugin_ = create();
    ASSERT_NE(plugin_, nullptr);
    plugin_->SetHost(host_.Host());
    initialized_ = plugin_->Initialize();
    ASSERT_TRUE(initialized_);
    IBaseInterface* face = nullptr;
    plugin_->GetInterface(kInterfaceNDISService, &face);
    ndis_ = dynamic_cast<INDISService*>(face);
    ASSERT_NE(ndis_, nullptr);
    listening_ = ndis_->AddEventSink(&listener_);
    ASSERT_TRUE(listening_);
    // The Expect methods compare against this id to tell reports made inside a host call from
    // those sent by another thread.
    hostThread_ = GetCurrentThreadId();
}

void LoadedModule::Unload() {
    EXPECT_EQ(Close(), 0) << dlerror();
    EXPECT_TRUE(host_.AllReleased());
    EXPECT_EQ(host_.MisuseCount(), 0);
}

void LoadedModule::ExpectReportFromLibrary(const ListenerEvent& event, int status) const {
    ASSERT_EQ(event.records.size(), 1U);
    EXPECT_EQ(event.records[0].status, status);
    EXPECT_EQ(event.records[0].connectName, L"Internet");
    EXPECT_NE(event.threadId, hostThread_);
}

void LoadedModule::ExpectConnectedStatus() const {
    INetConnectStatus* status = ndis_->GetConnectStatus();
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->MoveFirst());
    EXPECT_EQ(status->GetStatus(), 1);
    EXPECT_EQ(std::wstring(status->GetConnectName()), L"Internet");
    status->Release();
}

// The list is cleared first and read as soon as Disconnect returns, so the one report must arrive
// during the call itself.
void LoadedModule::ExpectDisconnectReported() {
    listener_.Clear();
    EXPECT_TRUE(ndis_->Disconnect(0));
    const std::vector<ListenerEvent> events = listener_.StatusEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].threadId, hostThread_);
    EXPECT_EQ(events[0].records.at(0).status, 0);
}

void LoadedModule::ExpectStaleRefused() {
    listener_.Clear();
    EXPECT_FALSE(ndis_->Connect(L"Stale"));
    const std::vector<std::wstring> messages = listener_.Messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1], DialbridgeText::kOtherError);
}

// Undoes Load in reverse: listener, plugin, module, then the library the module is bound to. Each
// step resets its member, so the destructor's call after Unload does nothing and returns 0.
int LoadedModule::Close() {
    if (listening_) {
        ndis_->RemoveEventSink(&listener_);
        listening_ = false;
    }
    ndis_ = nullptr;
    if (plugin_ != nullptr) {
        // OnDestroy is sent only to a plugin whose Initialize succeeded; Release follows in either
        // case, and both must run while the module's code is still mapped.
        if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin_); initialized_ && destroy != nullptr) {
            destroy->OnDestroy();
        }
        plugin_->Release();
        plugin_ = nullptr;
        initialized_ = false;
    }
    int unloaded = 0;
    if (module_ != nullptr) {
        unloaded = dlclose(module_);
        module_ = nullptr;
    }
    if (library_ != nullptr) {
        dlclose(library_);
        library_ = nullptr;
    }
    return unloaded;
}

std::vector<std::wstring> ModuleDevices(INDISService* ndis) {
    std::vector<std::wstring> names;
    INetConnectDeviceList* list = ndis->GetDeviceList();
    if (list == nullptr) {
        return names;
    }
    for (bool more = list->MoveFirst(); more; more = list->MoveNext()) {
        const wchar_t* name = list->GetDeviceName();
        // A null name is kept as an empty string, so the positions still match the module's list.
        names.emplace_back(name != nullptr ? name : L"");
    }
    list->Release();
    return names;
}

// Widens each char by value without decoding, so a multi-byte UTF-8 character would not come out
// as one wide character.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}
