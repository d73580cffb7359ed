// The MFC extension-module stand-in: init, the chain of libraries, term and
// the failure control.

#include <afxdllx.h>

#include <gtest/gtest.h>

namespace {

// Only the addresses of these two are used, as distinct non-null module handles; the values are
// not read.
int g_moduleA;
int g_moduleB;
HMODULE ModuleA() {
    return reinterpret_cast<HMODULE>(&g_moduleA);
}
HMODULE ModuleB() {
    return reinterpret_cast<HMODULE>(&g_moduleB);
}

TEST(MfcStandInTest, InitThenLibraryJoinsTheChainAndTermDeletesIt) {
    const int before = AfxStandInLibraryCount();
    AFX_EXTENSION_MODULE state = {};
    ASSERT_TRUE(AfxInitExtensionModule(state, ModuleA()));
    EXPECT_TRUE(state.bInitialized);
    EXPECT_EQ(state.hModule, ModuleA());
    EXPECT_EQ(state.hResource, ModuleA());

    // Not deleted here: AfxTermExtensionModule deletes the libraries of its module, so this
    // pointer must not be used after that call.
    const CDynLinkLibrary* library = new CDynLinkLibrary(state);
    EXPECT_EQ(library->m_hModule, ModuleA());
    EXPECT_EQ(AfxStandInLibraryCount(), before + 1);

    AfxTermExtensionModule(state);
    EXPECT_FALSE(state.bInitialized);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
}

// The failed init leaves the state uninitialised, and the same state can be passed in again.
TEST(MfcStandInTest, FailNextInitFailsOnlyTheNextInit) {
    AFX_EXTENSION_MODULE state = {};
    AfxStandInFailNextInit();
    EXPECT_FALSE(AfxInitExtensionModule(state, ModuleA()));
    EXPECT_FALSE(state.bInitialized);

    EXPECT_TRUE(AfxInitExtensionModule(state, ModuleA()));
    EXPECT_TRUE(state.bInitialized);
    AfxTermExtensionModule(state);
}

TEST(MfcStandInTest, TermDeletesOnlyItsModulesLibrariesUnlessAll) {
    const int before = AfxStandInLibraryCount();
    AFX_EXTENSION_MODULE a = {};
    AFX_EXTENSION_MODULE b = {};
    ASSERT_TRUE(AfxInitExtensionModule(a, ModuleA()));
    ASSERT_TRUE(AfxInitExtensionModule(b, ModuleB()));
    // One library for a and two for b make before + 3. Ending a removes its one and leaves before
    // + 2.
    new CDynLinkLibrary(a);
    new CDynLinkLibrary(b);
    new CDynLinkLibrary(b);

    AfxTermExtensionModule(a);
    EXPECT_EQ(AfxStandInLibraryCount(), before + 2);
    EXPECT_TRUE(b.bInitialized);

    // Attaching a again brings the count back to before + 3. Ending b with TRUE then removes a's
    // library as well as b's two, which gives before.
    ASSERT_TRUE(AfxInitExtensionModule(a, ModuleA()));
    new CDynLinkLibrary(a);
    AfxTermExtensionModule(b, TRUE);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
    AfxTermExtensionModule(a);
}

TEST(MfcStandInTest, ALibraryDeletedByItsOwnerLeavesTheChain) {
    const int before = AfxStandInLibraryCount();
    AFX_EXTENSION_MODULE state = {};
    ASSERT_TRUE(AfxInitExtensionModule(state, ModuleA()));
    // The destructor takes the library off the chain, which keeps the later term call from
    // reaching a deleted object.
    delete new CDynLinkLibrary(state);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
    AfxTermExtensionModule(state);  // nothing left to delete twice
    EXPECT_EQ(AfxStandInLibraryCount(), before);
}

}  // namespace
