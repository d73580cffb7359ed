// The version resource of both Windows DLLs, read back as Windows reads it
// for a file's properties: the numbers and texts of the build's version, the
// product name, and the C++ ABI each DLL is for.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct DllCase {
    const wchar_t* file;  // beside the test program
    const wchar_t* abiWords;
    const wchar_t* otherAbiWords;
};

std::filesystem::path ProgramFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

class VersionResourceTest : public ::testing::TestWithParam<DllCase> {};

TEST_P(VersionResourceTest, NamesTheBuildVersionTheProductAndItsAbi) {
    const std::filesystem::path path = ProgramFolder() / GetParam().file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path.string();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << path.string();
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    void* found = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &found, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(found);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(DIALBRIDGE_VERSION_MINOR, DIALBRIDGE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, DIALBRIDGE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // US English, UTF-16, the one translation.
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &found, &length));
    ASSERT_EQ(length, 4u);
    const auto* translation = static_cast<const WORD*>(found);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const auto text = [&](const wchar_t* name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        void* value = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(data.data(), key.c_str(), &value, &chars) || chars == 0) {
            return std::wstring(L"(missing)");
        }
        return std::wstring(static_cast<const wchar_t*>(value));
    };
    const std::wstring version = Widen(DIALBRIDGE_VERSION);
    EXPECT_EQ(text(L"FileVersion"), version);
    EXPECT_EQ(text(L"ProductVersion"), version);
    EXPECT_EQ(text(L"ProductName"), L"Dialbridge");
    EXPECT_EQ(text(L"OriginalFilename"), L"Dialbridge.dll");
    const std::wstring description = text(L"FileDescription");
    EXPECT_NE(description.find(GetParam().abiWords), std::wstring::npos);
    EXPECT_EQ(description.find(GetParam().otherAbiWords), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(BothDlls, VersionResourceTest,
                         ::testing::Values(DllCase{L"Dialbridge.dll", L"GNU C++ ABI (mingw-w64)", L"Microsoft C++ ABI"},
                                           DllCase{L"msvc\\Dialbridge.dll", L"Microsoft C++ ABI", L"GNU C++ ABI"}),
                         [](const ::testing::TestParamInfo<DllCase>& param) {
                             return param.index == 0 ? "GnuAbi" : "MicrosoftAbi";
                         });

}  // namespace
