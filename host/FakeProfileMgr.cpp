// The sample host's connection profile manager and the profiles it hands
// out, made from the set-up's ProfileData.
#include "HostRegistry.h"

namespace samplehost {
namespace {

// A snapshot of one profile: the data is taken by value, so later changes to the host's profiles
// do not reach an object already handed out.
class CProfileImpl final : public HostFakeWithSlots<ProfileDefaults> {
public:
    CProfileImpl(SampleHost::State& state, ProfileData data)
        : HostFakeWithSlots(state, HostObjectKind::Profile), data_(std::move(data)) {}

    bool IsValid() override {
        std::lock_guard lock(state_.mutex);
        Touch("IsValid");
        state_.ThrowIf(HostThrow::IsValid);
        return data_.valid;
    }

    // The texts are numbered from 1 and the array from 0, so GetConnectText7 reads texts[6].
    const wchar_t* GetConnectText7() override { return Text("GetConnectText7", data_.texts[6]); }
    const wchar_t* GetConnectText8() override { return Text("GetConnectText8", data_.texts[7]); }
    const wchar_t* GetConnectText5() override { return Text("GetConnectText5", data_.texts[4]); }
    const wchar_t* GetConnectOption2() override { return Text("GetConnectOption2", data_.option2); }
    const wchar_t* GetConnectOption1() override { return Text("GetConnectOption1", data_.option1); }
    const wchar_t* GetConnectText6() override { return Text("GetConnectText6", data_.texts[5]); }
    const wchar_t* GetConnectText1() override { return Text("GetConnectText1", data_.texts[0]); }
    // The one getter with a throw setting of its own; the others leave the default Nothing, for
    // which Text skips ThrowIf.
    const wchar_t* GetConnectText2() override {
        return Text("GetConnectText2", data_.texts[1], HostThrow::ProfileText2);
    }
    const wchar_t* GetConnectText3() override { return Text("GetConnectText3", data_.texts[2]); }
    const wchar_t* GetConnectText4() override { return Text("GetConnectText4", data_.texts[3]); }

private:
    // The profile's data never changes, so its texts stay valid as long as
    // the object does.
    const wchar_t* Text(const char* operation, const std::optional<std::wstring>& text,
                        HostThrow throws = HostThrow::Nothing) {
        std::lock_guard lock(state_.mutex);
        Touch(operation);
        if (throws != HostThrow::Nothing) {
            state_.ThrowIf(throws);
        }
        // A missing text gives null, while a text that is present but empty gives a pointer to an
        // empty string, so the caller can tell the two apart.
        return text ? text->c_str() : nullptr;
    }

    const ProfileData data_;
};

class CProfileMgrImpl final : public HostFakeWithSlots<ProfileMgrDefaults> {
public:
    explicit CProfileMgrImpl(SampleHost::State& state) : HostFakeWithSlots(state, HostObjectKind::ProfileMgr) {}

    // Makes a new profile for each successful request, so asking twice for one name gives two
    // objects with separate copies of the data. A null or unknown name gives null.
    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override {
        std::lock_guard lock(state_.mutex);
        Touch("GetProfile " + Narrow(connectionName));
        state_.ThrowIf(HostThrow::GetProfile);
        CProfileImpl* profile = nullptr;
        if (connectionName != nullptr) {
            auto found = state_.profiles.find(connectionName);
            if (found != state_.profiles.end()) {
                // The state takes over the unique_ptr, and the bare pointer that goes to the
                // caller carries no ownership.
                profile = state_.Keep(std::make_unique<CProfileImpl>(state_, found->second));
            }
        }
        // Recorded after the lookup, so that the entry can tell whether a profile was found.
        // Failed lookups are recorded too, but a request that throws above leaves no entry.
        if (state_.recording) {
            state_.profileRequests.push_back(ProfileRequest{Copy(connectionName), value, profile != nullptr});
        }
        return profile;
    }
};

}  // namespace

// Each call creates another manager and passes its ownership to the state; the caller must not
// delete the result.
IBaseInterface* HandOutProfileMgr(SampleHost::State& state) {
    return state.Keep(std::make_unique<CProfileMgrImpl>(state));
}

}  // namespace samplehost
