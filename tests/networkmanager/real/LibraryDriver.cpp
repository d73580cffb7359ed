#include "LibraryDriver.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "NDISAPI.h"

namespace {

std::atomic<Reports*> g_reports{nullptr};

void CALLBACK OnProgress(uint32_t, int32_t progress, int32_t error) {
    Reports* reports = g_reports.load();
    if (reports != nullptr) {
        reports->Add(Report{progress, error, std::this_thread::get_id()});
    }
}

void Copy(char* field, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), NdisConnectParams::kMaxTextBytes));
}

}  // namespace

Reports::Reports() {
    g_reports = this;
}

Reports::~Reports() {
    Reports* self = this;
    g_reports.compare_exchange_strong(self, nullptr);
}

void Reports::Add(const Report& report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    added_.notify_all();
}

Report Reports::WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!added_.wait_for(lock, limit, [&] { return reports_.size() >= count; })) {
        return Report{-1, -1, {}};
    }
    return reports_[count - 1];
}

size_t Reports::Count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
}

int32_t Connect(const ProfileTexts& texts) {
    NdisConnectParams params{};
    Copy(params.text1, texts.connection);
    Copy(params.text2, texts.user);
    Copy(params.text3, texts.password);
    Copy(params.text4, texts.pin);
    return NdisConnect(&params, &OnProgress);
}

std::vector<std::string> LibraryDevices() {
    std::vector<std::string> names;
    for (int32_t index = 0; index < 64; ++index) {
        const std::string name = NdisGetDeviceName(index);
        if (name.empty()) {
            break;
        }
        names.push_back(name);
    }
    return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
