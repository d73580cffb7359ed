// The sample host's locale manager: the set-up's texts by (id, module).
#include "HostRegistry.h"

namespace samplehost {
namespace {

class CLocaleMgrImpl final : public HostFakeWithSlots<LocaleMgrDefaults> {
public:
    explicit CLocaleMgrImpl(SampleHost::State& state) : HostFakeWithSlots(state, HostObjectKind::LocaleMgr) {}

    // The text is copied into this object, so that it stays valid while the
    // test changes the host's texts; it lasts until the next GetString on
    // this object.
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) override {
        std::lock_guard lock(state_.mutex);
        Touch("GetString " + Narrow(id));
        state_.ThrowIf(HostThrow::LocaleText);
        const wchar_t* answer = nullptr;
        if (id != nullptr && module != nullptr) {
            auto found = state_.texts.find({id, module});
            if (found != state_.texts.end()) {
                text_ = found->second;
                answer = text_.c_str();
            }
        }
        if (state_.recording) {
            state_.localeRequests.push_back(
                LocaleRequest{Copy(id), Copy(module), value, answer != nullptr, ThreadId()});
        }
        return answer;
    }

private:
    std::wstring text_;  // guarded by state_.mutex
};

}  // namespace

IBaseInterface* HandOutLocaleMgr(SampleHost::State& state) {
    return state.Keep(std::make_unique<CLocaleMgrImpl>(state));
}

}  // namespace samplehost
