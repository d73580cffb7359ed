// The provider database's APN for a network: a small database of the tests'
// own (providers.xml), and the system's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NmProviders.h"

namespace {

using ndisnm::ProviderApn;
using ndisnm::ProviderApnFromFile;

std::string Fixture() {
    std::ifstream file(DIALBRIDGE_NM_PROVIDERS_FIXTURE);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(NmProviders, ApnOfTheNetworkInTheDatabase) {
    const std::string database = Fixture();
    ASSERT_FALSE(database.empty()) << DIALBRIDGE_NM_PROVIDERS_FIXTURE;
    const struct {
        const char* code;
        const char* apn;
        const char* what;
    } cases[] = {
        {"00101", "internet.vortan.example", "the first apn for internet, past one for MMS"},
        {"310260", "three.example", "a three-digit MNC"},
        {"31026", "two.example", "a two-digit MNC that begins the same"},
        {"00202", "old.example", "no apn for internet: the first with no use marked"},
        {"00303", "", "only an apn for MMS: none"},
        {"00404", "internet.second.example", "a shared network: an apn for internet before one unmarked"},
        {"00555", "several.example", "the second network of a provider; an apn of several uses"},
        {"00606", "", "a cdma provider is never taken"},
        {"99999", "", "no such network"},
        {"0010", "", "too short to be an operator code"},
        {"0010100", "", "too long"},
        {"0O101", "", "not digits"},
        {"", "", "no code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProviderApn(database, c.code), c.apn) << c.code;
    }
}

// A database that does not parse gives nothing, also for a network whose
// provider came before the fault.
TEST(NmProviders, MalformedDatabaseGivesNoApn) {
    const std::string database = Fixture();
    const size_t cut = database.find("<name>Three-digit");
    ASSERT_NE(cut, std::string::npos);
    ASSERT_EQ(ProviderApn(database, "00101"), "internet.vortan.example");
    for (const std::string& broken :
         {database.substr(0, cut), database.substr(0, cut) + "<apn value=\"x\"></gsm>", std::string("not XML at all"),
          std::string("<serviceproviders><provider><gsm><network-id mcc=\"001\" mnc=\"01\"/>"
                      "<apn value=\"a&b\"><usage type=\"internet\"/></apn></gsm></provider></serviceproviders>")}) {
        SCOPED_TRACE(broken.substr(0, 60));
        EXPECT_EQ(ProviderApn(broken, "00101"), "");
    }
}

// The first code that has an APN gives it (the SIM's home network before
// the one the modem is registered on); a file that is not there, nothing.
TEST(NmProviders, FileGivesTheFirstCodesApn) {
    const std::string fixture = DIALBRIDGE_NM_PROVIDERS_FIXTURE;
    EXPECT_EQ(ProviderApnFromFile(fixture, {"00202", "00101"}), "old.example");
    EXPECT_EQ(ProviderApnFromFile(fixture, {"99999", "00101"}), "internet.vortan.example");
    EXPECT_EQ(ProviderApnFromFile(fixture, {}), "");
    EXPECT_EQ(ProviderApnFromFile(fixture + ".missing", {"00101"}), "");
}

// The path: the system's file, or an absolute path the environment names.
TEST(NmProviders, DatabasePathIsTheSystemsUnlessAnAbsolutePathIsGiven) {
    constexpr const char* kSystem = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml";
    unsetenv("DIALBRIDGE_NM_PROVIDER_DATABASE");
    EXPECT_EQ(ndisnm::ProviderDatabasePath(), kSystem);
    setenv("DIALBRIDGE_NM_PROVIDER_DATABASE", "relative/providers.xml", 1);
    EXPECT_EQ(ndisnm::ProviderDatabasePath(), kSystem);
    setenv("DIALBRIDGE_NM_PROVIDER_DATABASE", DIALBRIDGE_NM_PROVIDERS_FIXTURE, 1);
    EXPECT_EQ(ndisnm::ProviderDatabasePath(), DIALBRIDGE_NM_PROVIDERS_FIXTURE);
    unsetenv("DIALBRIDGE_NM_PROVIDER_DATABASE");
}

// The system's database (mobile-broadband-provider-info, which
// tools/install-deps.sh installs) parses, and has an APN for a network of
// its own first provider.
TEST(NmProviders, SystemDatabaseParses) {
    std::ifstream file(ndisnm::ProviderDatabasePath());
    ASSERT_TRUE(file) << "no provider database at " << ndisnm::ProviderDatabasePath()
                      << " (install mobile-broadband-provider-info)";
    std::stringstream text;
    text << file.rdbuf();
    const std::string database = text.str();
    const size_t id = database.find("<network-id mcc=\"");
    ASSERT_NE(id, std::string::npos);
    const size_t mcc = id + std::strlen("<network-id mcc=\"");
    const size_t mnc = database.find("mnc=\"", mcc) + 5;
    const std::string code = database.substr(mcc, 3) + database.substr(mnc, database.find('"', mnc) - mnc);
    EXPECT_NE(ProviderApn(database, code), "") << code;
}

}  // namespace
