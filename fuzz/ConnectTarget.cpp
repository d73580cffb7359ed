// Connect under fuzz input: the profile's texts and options and the library's
// device names come from the input; the parameter block that the simulated
// library received is checked field by field, and the host's records show
// that every host object was released and that no profile text was traced.
#include <BasePlugin.h>
#include <NetConnect.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DialbridgeImpl.h"
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "NdisSim.hpp"
#include "SampleHost.h"
#include "TextConversion.h"

// The module's factory, called directly here instead of being looked up in a loaded file.
extern "C" IBasePlugin* CreatePlugin();

namespace fuzztargets {

namespace {

constexpr const wchar_t* kProfileName = L"Fuzz";
constexpr size_t kMaxDevices = 32;
constexpr size_t kFieldSize = NdisConnectParams::kTextFieldSize;
constexpr size_t kMaxFieldText = NdisConnectParams::kMaxTextBytes;
// No character takes more than 4 bytes in any code page: a cut text leaves
// fewer than that many bytes of its field unused.
constexpr size_t kMaxCharBytes = 4;
// Profile texts shorter than this may occur in a trace line by chance.
constexpr size_t kMinTracedTextBytes = 8;
// Exactly four entries, so that any two bits of the input make a valid index.
constexpr std::array<int32_t, 4> kConnectResults = {0, 38, 39, 1};

struct ConnectInput {
    bool profileValid = true;
    int32_t connectResult = 0;
    bool reportConnected = false;
    ProfileData profile;
    std::vector<std::string> devices;
};

// A missing line, or one that starts with byte 0xFF, means no text at all; an empty line means a
// text that is present but empty. The cast is needed because a signed char would hold 0xFF as -1
// and never match.
std::optional<std::wstring> TextOf(const std::vector<std::string_view>& lines, size_t index) {
    if (index >= lines.size() || (!lines[index].empty() && static_cast<unsigned char>(lines[index][0]) == 0xFF)) {
        return std::nullopt;
    }
    return fuzzsupport::DecodeLenient(lines[index]);
}

ConnectInput Parse(const uint8_t* data, size_t size) {
    ConnectInput input;
    if (size == 0) {
        return input;
    }
    input.profileValid = (data[0] & 1u) == 0;
    input.connectResult = kConnectResults[(data[0] >> 1) & 3u];
    input.reportConnected = (data[0] & 8u) != 0;

    std::vector<std::string_view> lines;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Splits without copying: "a\n\nb" gives "a", "" and "b", while a newline at the very end adds
    // no further empty line.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    for (size_t i = 0; i < input.profile.texts.size(); ++i) {
        input.profile.texts[i] = TextOf(lines, i);
    }
    input.profile.option1 = TextOf(lines, 8);
    input.profile.option2 = TextOf(lines, 9);
    input.profile.valid = input.profileValid;
    for (size_t i = 10; i < lines.size() && input.devices.size() < kMaxDevices; ++i) {
        const std::string_view line = lines[i];
        // Cut at the first NUL, so that the name is the same whether read as a std::string or as a
        // C string.
        input.devices.emplace_back(line.substr(0, line.find('\0')));
    }
    return input;
}

// A listener that reads every record it is lent, so that the sanitizers see
// the sets made from the fuzzed device names.
class ReadingListener final : public INetConnectEvent {
public:
    void OnConnectStatus(INetConnectStatus* status) override {
        FUZZ_CHECK(status != nullptr);
        for (bool more = status->MoveFirst(); more; more = status->MoveNext()) {
            // wcslen reads up to the terminator, so a name without one makes the read run on, for
            // a sanitizer or this bound to catch.
            FUZZ_CHECK(std::wcslen(status->GetConnectName()) < 4096);
            FUZZ_CHECK(std::wcslen(status->GetDeviceName()) < 4096);
        }
    }
    void OnMessage(const wchar_t* text) override { FUZZ_CHECK(text != nullptr); }
};

// The plug-in made and hosted as a host does, and released on every path.
class HostedPlugin {
public:
    // The host is set before Initialize, and the interface is asked for only afterwards. The
    // service pointer is borrowed from the plug-in and is not released separately.
    explicit HostedPlugin(SampleHost& host) : plugin_(CreatePlugin()) {
        FUZZ_CHECK(plugin_ != nullptr);
        plugin_->SetHost(host.Host());
        FUZZ_CHECK(plugin_->Initialize());
        IBaseInterface* face = nullptr;
        FUZZ_CHECK(plugin_->GetInterface(kInterfaceNDISService, &face));
        service_ = dynamic_cast<INDISService*>(face);
        FUZZ_CHECK(service_ != nullptr);
    }
    // OnDestroy comes while the host is still set; the host is then taken away, and Release is
    // last because plugin_ may not be used after it.
    ~HostedPlugin() {
        if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin_)) {
            destroy->OnDestroy();
        }
        plugin_->SetHost(nullptr);
        plugin_->Release();
    }
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    INDISService& Service() { return *service_; }

private:
    IBasePlugin* plugin_;
    INDISService* service_ = nullptr;
};

// A missing text converts to an empty string, so its field is expected to be all zeros.
std::string Converted(const std::optional<std::wstring>& text) {
    return text ? WideToAnsi(text->c_str(), CP_ACP) : std::string();
}

// Checks that the field is terminated, that no stale bytes follow the terminator, and that the
// content is the whole converted text or, when that is too long, a prefix of it.
void CheckField(const char (&field)[kFieldSize], const std::optional<std::wstring>& text) {
    const void* nul = std::memchr(field, '\0', kFieldSize);
    FUZZ_CHECK(nul != nullptr);
    if (nul == nullptr) {
        return;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - field);
    for (size_t i = length; i < kFieldSize; ++i) {
        FUZZ_CHECK(field[i] == '\0');
    }
    const std::string_view received(field, length);
    const std::string full = Converted(text);
    if (full.size() <= kMaxFieldText) {
        FUZZ_CHECK(received == full);
        return;
    }
    // Too long: cut on whole characters to the longest prefix that fits.
    FUZZ_CHECK(std::string_view(full).substr(0, length) == received);
    // Keeps the cut from dropping more than it must. With a limit of 255 bytes the length must be
    // at least 252, since a character of up to 4 bytes may fail to fit in the last 3.
    FUZZ_CHECK(length + kMaxCharBytes > kMaxFieldText);
    if (fuzzsupport::kStandIn) {
        // A cut inside a character would leave invalid UTF-8. Text that was already invalid before
        // the cut proves nothing, so it is let through.
        FUZZ_CHECK(fuzzsupport::IsValidUtf8(received) || !fuzzsupport::IsValidUtf8(full));
    }
}

// Only the exact lower-case word counts; a missing text, "True" or "true " with a space are all
// false.
bool IsTrue(const std::optional<std::wstring>& text) {
    return text && *text == L"true";
}

// The device the module must select: the first "VORTAN" name before the
// first empty one.
std::optional<std::string> ExpectedSelection(const std::vector<std::string>& devices) {
    // For "A", "VORTAN 1", "VORTAN 2" this gives "VORTAN 1"; for "", "VORTAN 1" it gives nothing,
    // because the empty name ends the list.
    for (const std::string& name : devices) {
        if (name.empty()) {
            break;
        }
        if (name.find("VORTAN") != std::string::npos) {
            return name;
        }
    }
    return std::nullopt;
}

void CheckNoProfileTextTraced(const SampleHost& host, const ProfileData& profile) {
    const std::vector<TraceLine> lines = host.TraceLines();
    if (lines.empty()) {
        return;
    }
    for (const auto& text : profile.texts) {
        const std::string secret = Converted(text);
        if (secret.size() < kMinTracedTextBytes) {
            continue;
        }
        for (const TraceLine& line : lines) {
            FUZZ_CHECK(line.text.find(secret) == std::string::npos);
        }
    }
}

}  // namespace

void FuzzConnect(const uint8_t* data, size_t size) {
    const ConnectInput input = Parse(data, size);

    // Declared first and so destroyed last, after the plug-in is gone. The simulator's state is
    // shared by the whole process, and without a reset one input's devices, results and recorded
    // calls would leak into the next.
    ndissim::ScopedReset library;
    ndissim::SetDevices(input.devices);
    NdisSimSetResult(NDISSIM_CONNECT, input.connectResult);
    if (input.reportConnected) {
        NdisSimSetConnectProgress(NDISSIM_PROGRESS_INLINE, 1, 0);
    }

    SampleHost host;
    host.SetDialbridgeMessages();
    host.SetProfile(kProfileName, input.profile);
    ReadingListener listener;
    bool accepted = false;
    {
        // The block destroys the plug-in before the checks below, which count on its having
        // released everything, while host and listener are still alive.
        HostedPlugin plugin(host);
        plugin.Service().AddEventSink(&listener);
        accepted = plugin.Service().Connect(kProfileName);
        plugin.Service().RemoveEventSink(&listener);
    }

    // An empty first name ends the device list at once, so it counts as having no device.
    const bool haveDevice = !input.devices.empty() && !input.devices[0].empty();
    const bool expectCall = haveDevice && input.profileValid;
    const std::vector<NdisSimCall> connects = ndissim::CallsOf(NDISSIM_CONNECT);
    // A call that the library refuses is still a call: with a device, a valid profile and result
    // 38, one connect is recorded but accepted must be false.
    FUZZ_CHECK(connects.size() == (expectCall ? 1u : 0u));
    FUZZ_CHECK(accepted == (expectCall && input.connectResult == 0));

    const std::vector<NdisSimCall> selections = ndissim::CallsOf(NDISSIM_SELECT_DEVICE);
    const std::optional<std::string> selected = ExpectedSelection(input.devices);
    // Does not depend on profileValid: a matching device must be selected even when the profile
    // then prevents the connect.
    FUZZ_CHECK(selections.size() == (selected ? 1u : 0u));
    // A name that does not fit the record's text together with its terminator is not compared.
    if (selected && selections.size() == 1 && selected->size() < sizeof(selections[0].text)) {
        FUZZ_CHECK(*selected == selections[0].text);
    }

    if (connects.size() == 1) {
        const NdisConnectParams& params = connects[0].params;
        // Pointers to whole arrays keep the size in the type, which CheckField's parameter
        // requires. The order pairs text1 with texts[0], and so on up to text8 with texts[7].
        const std::array<const char(*)[kFieldSize], 8> fields = {&params.text1, &params.text2, &params.text3,
                                                                 &params.text4, &params.text5, &params.text6,
                                                                 &params.text7, &params.text8};
        for (size_t i = 0; i < fields.size(); ++i) {
            CheckField(*fields[i], input.profile.texts[i]);
        }
        const uint32_t expected = (IsTrue(input.profile.option1) ? NdisConnectParams::kOption1 : 0u) |
                                  (IsTrue(input.profile.option2) ? NdisConnectParams::kOption2 : 0u);
        // No bit besides these two may be set; the next check then settles which of them are.
        FUZZ_CHECK((params.options & ~(NdisConnectParams::kOption1 | NdisConnectParams::kOption2)) == 0);
        FUZZ_CHECK(params.options == expected);
    }

    FUZZ_CHECK(host.AllReleased());
    FUZZ_CHECK(host.MisuseCount() == 0);
    CheckNoProfileTextTraced(host, input.profile);
}

}  // namespace fuzztargets
