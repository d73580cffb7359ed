// A host with the module made in-process: the sample host's services, the
// simulated library reset, the plug-in created, hosted and initialised, and
// both faces of the service at hand. The plug-in is released at the end of
// each test, so that the next one starts from a fresh module state.
#pragma once

#include <BasePlugin.h>
#include <NetConnect.h>
#include <Notify.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreService.h"
#include "DialbridgeImpl.h"
#include "HostCalls.h"
#include "NDISServiceImpl.h"
#include "NdisSim.hpp"
#include "SampleHost.h"
#include "TextSink.h"
#include "UserMessages.h"

// The module's export, linked in-process.
extern "C" IBasePlugin* CreatePlugin();

// The locale text for `id` as the boundary layer reads it from `host`.
inline std::wstring LoadLocaleText(const wchar_t* id, const wchar_t* module, IPluginHost* host, uint32_t value) {
    struct TextCopy final : CoreTextSink {
        void Receive(const wchar_t* const* texts, uint32_t count) override { text.assign(count != 0 ? texts[0] : L""); }
        void Failed() noexcept override { text.clear(); }
        std::wstring text;
    } out;
    LoadLocaleText(id, module, host, value, &out);
    return std::move(out.text);
}

// The text for a library error code, as the current service asks for it.
inline std::wstring GetConnectErrorText(int32_t code) {
    CoreService* service = CurrentServicePointer();
    return service != nullptr ? service->ConnectErrorText(code) : std::wstring();
}

namespace moduletest {

inline ProfileData MakeProfile(const std::vector<std::wstring>& texts = {}, const wchar_t* option1 = nullptr,
                               const wchar_t* option2 = nullptr) {
    ProfileData profile;
    for (size_t i = 0; i < texts.size() && i < profile.texts.size(); ++i) {
        profile.texts[i] = texts[i];
    }
    if (option1 != nullptr) {
        profile.option1 = std::wstring(option1);
    }
    if (option2 != nullptr) {
        profile.option2 = std::wstring(option2);
    }
    return profile;
}

// Both faces of the plug-in's service, by interface number and run-time
// cast, as a host obtains them.
inline void FetchServiceFaces(IBasePlugin* plugin, INDISService*& service, INotifySink*& notify,
                              CNDISServiceImpl*& impl) {
    IBaseInterface* face = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
    service = dynamic_cast<INDISService*>(face);
    ASSERT_NE(service, nullptr);
    impl = dynamic_cast<CNDISServiceImpl*>(service);
    face = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &face));
    notify = dynamic_cast<INotifySink*>(face);
    ASSERT_NE(notify, nullptr);
}

// Ends the plug-in as a host does (OnDestroy when asked, then Release), and
// leaves no host behind for the next test.
inline void EndPlugin(IBasePlugin* plugin, bool onDestroy = true) {
    if (onDestroy) {
        if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin)) {
            destroy->OnDestroy();
        }
    }
    plugin->SetHost(nullptr);
    plugin->Release();
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        NdisSimReset();
        host.SetDialbridgeMessages();
        ndissim::SetDevices({"Ethernet adapter", "Data modem VORTAN 7"});
        host.SetProfile(L"Internet", MakeProfile({L"user", L"secret", L"*99#"}, L"true", L"false"));
        MakePlugin();
    }

    void TearDown() override {
        ReleasePlugin();
        NdisSimReset();
    }

    // CreatePlugin, SetHost, Initialize and both faces, as a host does.
    void MakePlugin(bool initialize = true) {
        plugin = CreatePlugin();
        ASSERT_NE(plugin, nullptr);
        plugin->SetHost(host.Host());
        if (initialize) {
            ASSERT_TRUE(plugin->Initialize());
            FetchFaces();
        }
    }

    void FetchFaces() { FetchServiceFaces(plugin, service, notify, impl); }

    // OnDestroy and Release, then no host: the module state is clean again.
    void ReleasePlugin(bool onDestroy = true) {
        if (plugin == nullptr) {
            return;
        }
        EndPlugin(plugin, onDestroy);
        plugin = nullptr;
        service = nullptr;
        notify = nullptr;
        impl = nullptr;
    }

    SampleHost host;
    IBasePlugin* plugin = nullptr;
    INDISService* service = nullptr;
    INotifySink* notify = nullptr;
    CNDISServiceImpl* impl = nullptr;
};

}  // namespace moduletest
