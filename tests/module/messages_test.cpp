// User messages: the locale manager lookups behind LoadLocaleText and
// GetConnectErrorText.
#include <HostDefaults.h>
#include <LocaleMgr.h>
#include <PluginHost.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "ModuleFixture.h"
#include "UserMessages.h"

namespace {

using moduletest::ModuleTest;

// A host with nothing but a locale manager, which allocates nothing (so that
// a sweep fails only the module's allocations) and wipes its text when it is
// released (so that a text read after the release shows).
class LocaleOnlyHost final : public PluginHostDefaults, public LocaleMgrDefaults {
public:
    // Its 50 characters are more than the usual standard libraries keep inside a std::wstring, so
    // each copy has to allocate. The failure sweep below relies on that.
    static constexpr const wchar_t* kText = L"The connection could not be made: try again later.";

    // A successful query raises handedOut and a Release raises released, so equal counts mean that
    // no locale manager is still held.
    int handedOut = 0;
    int released = 0;
    int getStringCalls = 0;

    // IPluginHost
    void Release() override {
        ++released;
        // The last element is spared to keep the wiped buffer terminated: a late read finds 63 X
        // characters and stops, instead of running past the array.
        std::fill(std::begin(text_), std::end(text_) - 1, L'X');
    }
    int32_t GetLastError() override { return 0; }
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override {
        *out = nullptr;
        // The null test has to come before strcmp. A request for another service gets -1 and a
        // null pointer, and is not counted.
        if (id != nullptr && std::strcmp(id, HostService::kLocaleMgrId) == 0 &&
            number == HostService::kLocaleMgrNumber) {
            // Filled again at each query, because an earlier Release has overwritten it and the
            // sweep queries one object many times. The copy takes 51 elements with the terminator,
            // within the 64 of text_.
            std::copy_n(kText, std::wcslen(kText) + 1, text_);
            // Selects the locale manager face first, so that the conversion to IBaseInterface
            // yields the base of this face and not that of the host face.
            ILocaleMgrService* locale = this;
            *out = locale;
            ++handedOut;
            return 0;
        }
        return -1;
    }

    // ILocaleMgrService (Release and GetLastError are shared with the host
    // face: only the locale manager is ever released by the module)
    const wchar_t* GetString(const wchar_t*, const wchar_t*, uint32_t) override {
        ++getStringCalls;
        return text_;
    }

private:
    wchar_t text_[64] = {};
};

class MessagesTest : public ModuleTest {};

TEST_F(MessagesTest, ErrorCodesChooseTheirTexts) {
    struct Case {
        int32_t code;
        const wchar_t* id;
        const wchar_t* text;
    };
    using namespace DialbridgeText;
    // Code 38 has a text of its own, 39 and 40 share one, and the rest get the general text. The
    // neighbours 37 and 41 pin both edges of the special codes; 0 and -1 show that neither zero
    // nor a negative code is treated apart.
    const std::vector<Case> cases = {
        {38, kError38Id, kError38},       {39, kNoDeviceId, kNoDevice},       {40, kNoDeviceId, kNoDevice},
        {41, kOtherErrorId, kOtherError}, {0, kOtherErrorId, kOtherError},    {-1, kOtherErrorId, kOtherError},
        {37, kOtherErrorId, kOtherError}, {7529, kOtherErrorId, kOtherError},
    };
    for (const Case& c : cases) {
        // Otherwise the requests of earlier codes would add up, and the count of one below would
        // hold for the first code only.
        host.ClearRecords();
        EXPECT_EQ(GetConnectErrorText(c.code), c.text) << "code " << c.code;
        EXPECT_STREQ(ConnectErrorTextId(c.code), c.id) << "code " << c.code;
        // Read after both calls, so the single request also shows that ConnectErrorTextId picks
        // its id without asking the host.
        const auto requests = host.LocaleRequests();
        ASSERT_EQ(requests.size(), 1u) << "code " << c.code;
        EXPECT_EQ(requests[0].id, std::wstring(c.id)) << "code " << c.code;
        EXPECT_EQ(requests[0].module, std::wstring(L"Dialbridge")) << "code " << c.code;
        EXPECT_EQ(requests[0].value, 0u) << "code " << c.code;
    }
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.MisuseCount(), 0);
}

TEST_F(MessagesTest, LoadLocaleTextPassesItsArgumentsAndReleasesTheManager) {
    // Module and number differ from the "Dialbridge" and 0 seen with GetConnectErrorText, so a
    // value fixed inside LoadLocaleText would show.
    host.SetText(L"a message id of some length", L"AnotherModule", L"The text under another module.");
    EXPECT_EQ(LoadLocaleText(L"a message id of some length", L"AnotherModule", host.Host(), 7),
              L"The text under another module.");
    const auto requests = host.LocaleRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].module, std::wstring(L"AnotherModule"));
    EXPECT_EQ(requests[0].value, 7u);
    // std::search wants these three events side by side and in this order, but allows others
    // before and after them.
    const std::vector<std::string> expected = {"QueryService LocaleMgr",
                                               "LocaleMgr.GetString a message id of some length", "LocaleMgr.Release"};
    const auto events = host.Events();
    EXPECT_TRUE(std::search(events.begin(), events.end(), expected.begin(), expected.end()) != events.end());
}

TEST(LoadLocaleText, EveryMissingPieceGivesAnEmptyText) {
    struct Case {
        const char* name;
        std::function<void(SampleHost&)> setUp;
        bool withHost;
        const wchar_t* id;
        const wchar_t* expected;
        // Zero only when there is no host to ask: an absent service, or an object of the wrong
        // kind, still costs one query.
        int localeQueries;
    };
    const std::vector<Case> cases = {
        {"text present", [](SampleHost&) {}, true, DialbridgeText::kOtherErrorId, DialbridgeText::kOtherError, 1},
        {"no host", [](SampleHost&) {}, false, DialbridgeText::kOtherErrorId, L"", 0},
        {"no locale manager", [](SampleHost& h) { h.SetServiceAbsent(ServiceKind::LocaleMgr); }, true,
         DialbridgeText::kOtherErrorId, L"", 1},
        {"no text for the id", [](SampleHost&) {}, true, L"an id the host has no text for", L"", 1},
        {"text under another module",
         [](SampleHost& h) { h.SetText(L"moved id", L"SomeOtherModule", L"A text of another module."); }, true,
         L"moved id", L"", 1},
        {"not a locale manager", [](SampleHost& h) { h.SetWrongInterface(ServiceKind::LocaleMgr); }, true,
         DialbridgeText::kOtherErrorId, L"", 1},
    };
    for (const Case& c : cases) {
        // A new host for each case, since setUp changes it. The standard messages go in first so
        // that setUp can alter that state.
        SampleHost host;
        host.SetDialbridgeMessages();
        c.setUp(host);
        EXPECT_EQ(LoadLocaleText(c.id, L"Dialbridge", c.withHost ? host.Host() : nullptr, 0), c.expected) << c.name;
        EXPECT_EQ(host.QueryCount(ServiceKind::LocaleMgr), c.localeQueries) << c.name;
        // The manager is released also when GetString gave null, and an
        // object that is no locale manager is released at once.
        EXPECT_TRUE(host.AllReleased()) << c.name;
        EXPECT_EQ(host.Outstanding(HostObjectKind::Stray), 0) << c.name;
        EXPECT_EQ(host.MisuseCount(), 0) << c.name;
    }
}

TEST(LoadLocaleText, CopiesTheTextBeforeReleasingTheManager) {
    LocaleOnlyHost host;
    // By the time the result is compared, Release has turned text_ into X characters. Only a
    // string copied between GetString and Release can still equal kText.
    EXPECT_EQ(LoadLocaleText(L"7536", L"Dialbridge", &host, 0), LocaleOnlyHost::kText);
    EXPECT_EQ(host.handedOut, 1);
    EXPECT_EQ(host.released, 1);
}

TEST_F(MessagesTest, UnderAllocationFailureNothingEscapesAndTheManagerIsReleased) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    LocaleOnlyHost locale;
    // GetConnectErrorText takes no host argument, so the plug-in is pointed at this host to send
    // both calls in the sweep to the same counters.
    plugin->SetHost(&locale);
    const std::wstring full(LocaleOnlyHost::kText);
    for (const auto mode : {allocfail::Mode::FailNth, allocfail::Mode::FailFromNth}) {
        std::wstring direct;
        std::wstring byCode;
        const auto result = allocfail::SweepAllocations(
            mode,
            [&] {
                direct = LoadLocaleText(L"7536", L"Dialbridge", &locale, 0);
                byCode = GetConnectErrorText(38);
            },
            [&](const allocfail::SweepStep& step) {
                EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
                // The counters run on through the sweep, so a manager leaked in one run would also
                // fail the check in later ones.
                EXPECT_EQ(locale.released, locale.handedOut) << "at allocation " << step.failAt;
                // A failed copy may cost the whole text but must not leave part of it.
                EXPECT_TRUE(direct.empty() || direct == full) << "at allocation " << step.failAt;
                EXPECT_TRUE(byCode.empty() || byCode == full) << "at allocation " << step.failAt;
                if (!step.injected) {
                    EXPECT_EQ(direct, full);
                    EXPECT_EQ(byCode, full);
                }
                // Emptied so that a result checked after the next run cannot be left over from
                // this one.
                direct.clear();
                byCode.clear();
            });
        // The sweep makes one run for each failure point and a last one without a failure, and a
        // run queries twice. With 2 failure points that is 3 runs and 6 managers handed out, so a
        // failed allocation never prevents the query.
        EXPECT_EQ(locale.handedOut, 2 * (result.failurePoints + 1));
        EXPECT_GE(result.failurePoints, 2);
        allocfail::RecordSweep(
            mode == allocfail::Mode::FailNth ? "LoadLocaleText.FailNth" : "LoadLocaleText.FailFromNth", result);
        // The second mode needs counts from zero, or the formula above would include the first
        // mode's runs.
        locale.handedOut = 0;
        locale.released = 0;
    }
    // `locale` ends with this test, so the plug-in must be given back the fixture's host before
    // then.
    plugin->SetHost(host.Host());
}

}  // namespace
