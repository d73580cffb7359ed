// A host that connects through the NetworkManager library with a profile
// naming no connection (so that the library builds one), says "connected"
// on its output once the callback reports it, and then waits to be killed.
// Exit status 2 when the connect is refused, 3 when no report comes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "NDISAPI.h"

namespace {
std::atomic<int> g_progress{-1};

void CALLBACK OnProgress(uint32_t, int32_t progress, int32_t) {
    g_progress = progress;
}
}  // namespace

int main() {
    NdisConnectParams params{};
    std::strcpy(params.text1, "Killed host");
    std::strcpy(params.text3, "secret");
    if (NdisConnect(&params, &OnProgress) != 0) {
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_progress.load() == -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (g_progress.load() != 1) {
        return 3;
    }
    std::fputs("connected\n", stdout);
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
