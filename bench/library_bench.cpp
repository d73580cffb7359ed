// The connection library's calls that the module makes most, on one library
// per program: the simulator (dialbridge_bench, rows ending "/simulator") or
// the NetworkManager library over the tests' mock on a private bus
// (dialbridge_bench_nm, rows ending "/networkmanager"). Same rows, same
// four devices; tools/bench.sh runs both and sets each pair side by side.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchHost.h"
#include "NDISAPI.h"

#ifdef DIALBRIDGE_BENCH_NETWORKMANAGER
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "MockNetworkManager.h"
#endif

namespace {

constexpr int32_t kDevices = 4;

#ifdef DIALBRIDGE_BENCH_NETWORKMANAGER

constexpr const char* kLibrary = "networkmanager";

std::string BinFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

// The module from its file: this program's libNDISAPI.so is the
// NetworkManager library, which the module's dependency then binds to.
CreatePluginFn ModuleFromFile() {
    static void* const module = dlopen((BinFolder() + "libDialbridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
    }
    return reinterpret_cast<CreatePluginFn>(dlsym(module, kCreatePluginSymbol));
}

// The mock with three modems and an Ethernet adapter, and the module
// connected through it.
class LibraryUnderTest {
public:
    LibraryUnderTest() {
        if (!mock_.Started()) {
            throw std::runtime_error("no mocked NetworkManager: " + mock_.Error());
        }
        for (const char* modem : {"ttyUSB0", "ttyUSB1", "ttyUSB2"}) {
            mock_.AddModem(modem, modem);
        }
        mock_.AddEthernet("eth0", "eth0");
        mock_.AddProfile("Mobile Internet", "6b9d3c1e-0c55-4f0b-9a52-5f0f2c8d1a11");
        ProfileData profile;
        profile.texts[0] = L"Mobile Internet";
        hosted_ = std::make_unique<bench::PluginHost>(ModuleFromFile(), profile);
        const auto allListed = [] { return *NdisGetDeviceName(0) != '\0' && *NdisGetDeviceName(kDevices - 1) != '\0'; };
        if (!Eventually(allListed) || !hosted_->Service().Connect(bench::kProfileName) ||
            !Eventually([] { return NdisGetConnState() == 1; })) {
            throw std::runtime_error("the module did not connect through the mock");
        }
    }
    ~LibraryUnderTest() {
        hosted_.reset();
        NdisDestroyInstance();
    }
    LibraryUnderTest(const LibraryUnderTest&) = delete;
    LibraryUnderTest& operator=(const LibraryUnderTest&) = delete;

    INDISService& Service() { return hosted_->Service(); }

private:
    PrivateBus bus_;
    MockNetworkManager mock_{bus_};
    std::unique_ptr<bench::PluginHost> hosted_;
};

#else

constexpr const char* kLibrary = "simulator";

// The simulator with four devices of the NetworkManager library's names,
// connected.
class LibraryUnderTest {
public:
    LibraryUnderTest() {
        ndissim::SetDevices({"Mobile broadband modem (ttyUSB0)", "Mobile broadband modem (ttyUSB1)",
                             "Mobile broadband modem (ttyUSB2)", "Ethernet adapter (eth0)"});
        NdisSimSetConnState(1);
    }
    INDISService& Service() { return hosted_.Service(); }

private:
    bench::HostedModule hosted_;
};

#endif

void BM_NdisGetDeviceName(benchmark::State& state) {
    LibraryUnderTest library;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NdisGetDeviceName(0));
    }
}

void BM_NdisGetConnState(benchmark::State& state) {
    LibraryUnderTest library;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NdisGetConnState());
    }
}

void BM_GetDeviceListFourDevices(benchmark::State& state) {
    LibraryUnderTest library;
    INDISService& service = library.Service();
    size_t records = 0;
    for (auto _ : state) {
        INetConnectDeviceList* list = service.GetDeviceList();
        records = 0;
        if (list != nullptr) {
            for (bool more = list->MoveFirst(); more; more = list->MoveNext()) {
                ++records;
            }
            list->Release();
        }
    }
    if (records != kDevices) {
        state.SkipWithError("the list did not hold the four devices");
    }
}

const bool g_registered = [] {
    const std::string suffix = std::string("/") + kLibrary;
    benchmark::RegisterBenchmark(("NdisGetDeviceName" + suffix).c_str(), &BM_NdisGetDeviceName);
    benchmark::RegisterBenchmark(("NdisGetConnState" + suffix).c_str(), &BM_NdisGetConnState);
    benchmark::RegisterBenchmark(("GetDeviceList/4" + suffix).c_str(), &BM_GetDeviceListFourDevices)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
