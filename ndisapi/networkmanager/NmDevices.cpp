#include "NmDevices.h"

#include <algorithm>
#include <cstring>

#include "NmNames.h"

namespace ndisnm {
namespace {

constexpr const char* kModemManager = "org.freedesktop.ModemManager1";
constexpr const char* kModemManagerModem = "org.freedesktop.ModemManager1.Modem";
constexpr const char* kModemManagerModemPaths = "/org/freedesktop/ModemManager1/Modem/";

std::atomic<uint64_t> g_lists{0};

int DeviceRank(NMDeviceType type) {
    switch (type) {
        case NM_DEVICE_TYPE_MODEM:
            return 0;
        case NM_DEVICE_TYPE_ETHERNET:
            return 1;
        case NM_DEVICE_TYPE_WIFI:
            return 2;
        case NM_DEVICE_TYPE_BT:
            return 3;
        default:
            return 4;
    }
}

const char* DeviceKindLabel(NMDevice* device) {
    switch (nm_device_get_device_type(device)) {
        case NM_DEVICE_TYPE_MODEM:
            return "Mobile broadband modem";
        case NM_DEVICE_TYPE_ETHERNET:
            return "Ethernet adapter";
        case NM_DEVICE_TYPE_WIFI:
            return "Wi-Fi adapter";
        case NM_DEVICE_TYPE_BT:
            return "Bluetooth device";
        default:
            return nm_device_get_type_description(device);
    }
}

bool Given(const char* text) {
    return text != nullptr && *text != '\0';
}

// "<maker> <model>" from libnm, "" where it has neither.
std::string MakerAndModel(NMDevice* device) {
    const char* vendor = nm_device_get_vendor(device);
    const char* product = nm_device_get_product(device);
    std::string name = Given(vendor) ? vendor : "";
    if (Given(product)) {
        name += name.empty() ? "" : " ";
        name += product;
    }
    return name;
}

// "<maker> <model> (<interface>)" where maker or model is known, else
// "<kind> (<interface>)"; clean and bounded.
std::string DisplayName(NMDevice* device, const std::string& makerAndModel) {
    const char* kind = DeviceKindLabel(device);
    const char* iface = nm_device_get_iface(device);
    return DeviceDisplayName(makerAndModel, kind != nullptr ? kind : "", iface != nullptr ? iface : "");
}

// A thread's walk through one device list.
struct Walk {
    uint64_t list = 0;
    uint64_t version = 0;
    std::shared_ptr<const DeviceSnapshot> snapshot;
};
thread_local Walk t_walk;

// The string property `name` of a{sv}, "" where it is missing.
std::string StringProperty(GVariant* properties, const char* name) {
    const gchar* value = nullptr;
    if (g_variant_lookup(properties, name, "&s", &value) && value != nullptr) {
        return value;
    }
    return {};
}

}  // namespace

// A read of a modem's name, or its wait: for the names of one bus
// (`generation`), and for its entry's read `serial` only.
struct DeviceList::NameRead {
    DeviceList* self;
    std::string udi;
    uint64_t generation;
    uint64_t serial;
};

// Devices NetworkManager lists but does not manage are no data devices.
bool IsListed(NMDevice* device) {
    return nm_device_get_device_type(device) != NM_DEVICE_TYPE_LOOPBACK && nm_device_get_managed(device) &&
           nm_device_get_state(device) != NM_DEVICE_STATE_UNMANAGED;
}

DeviceList::DeviceList(GMainContext* context, GCancellable* cancellable, int& pendingRequests, Hooks hooks)
    : id_(++g_lists),
      context_(context),
      cancellable_(cancellable),
      pendingRequests_(pendingRequests),
      hooks_(std::move(hooks)),
      list_(std::make_shared<const DeviceSnapshot>()) {}

DeviceList::~DeviceList() {
    Detach();
}

// --- Any thread ---

bool DeviceList::StartsWalk(int32_t index) const {
    return index == 0 || t_walk.list != id_;
}

const char* DeviceList::Name(int32_t index) {
    if (index < 0) {
        return "";
    }
    Walk& walk = t_walk;
    const bool fresh = walk.list != id_;
    if (index == 0 || fresh) {
        if (fresh || walk.version != version_.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex_);
            walk.list = id_;
            walk.version = version_.load(std::memory_order_relaxed);
            walk.snapshot = list_;
        }
        if (walk.snapshot->standIns) {
            AskForStandIns();
        }
    }
    const auto position = static_cast<size_t>(index);
    return position < walk.snapshot->names.size() ? walk.snapshot->names[position].c_str() : "";
}

// A walk that lists a stand-in has the GLib thread read the list again,
// which reads the stand-ins' names again once they are due; at most once
// every kModemNameRereadMs, so that walks stay as fast as ever.
void DeviceList::AskForStandIns() {
    const gint64 now = g_get_monotonic_time();
    gint64 due = nextWalkReread_.load(std::memory_order_relaxed);
    if (now < due || !nextWalkReread_.compare_exchange_strong(due, now + kModemNameRereadMs * 1000)) {
        return;
    }
    hooks_.post([this] { Refresh(); });
}

bool DeviceList::Select(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto& names = list_->names;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        selectedPath_.clear();
        return false;
    }
    selectedPath_ = list_->paths[static_cast<size_t>(found - names.begin())];
    return true;
}

std::string DeviceList::Selected() const {
    std::lock_guard lock(mutex_);
    return selectedPath_;
}

// --- GLib thread ---

void DeviceList::Attach(NMClient* client, GDBusConnection* bus) {
    client_ = client;
    bus_ = bus;
    g_signal_connect_swapped(client, "device-added", G_CALLBACK(&DeviceList::OnChanged), this);
    g_signal_connect_swapped(client, "device-removed", G_CALLBACK(&DeviceList::OnChanged), this);
}

void DeviceList::Detach() {
    Watch({});
    if (client_ != nullptr) {
        g_signal_handlers_disconnect_by_data(client_, this);
    }
    client_ = nullptr;
    bus_ = nullptr;
    for (auto& [udi, entry] : names_) {
        StopWait(entry);
    }
    names_.clear();
    ++generation_;
}

bool DeviceList::Naming() const {
    return std::any_of(names_.begin(), names_.end(), [](const auto& entry) { return entry.second.holding; });
}

// The maker and model of a modem libnm cannot name, from ModemManager:
// "" where none is known (`standIn` where ModemManager may yet name it),
// nullopt while the first read holds the list back. Asks ModemManager for a
// modem first seen, and again for a stand-in whose last read is
// kModemNameRereadMs old.
std::optional<std::string> DeviceList::ModemNameOf(NMDevice* device, bool& standIn) {
    const char* udi = nm_device_get_udi(device);
    if (bus_ == nullptr || !Given(udi) ||
        std::strncmp(udi, kModemManagerModemPaths, strlen(kModemManagerModemPaths)) != 0) {
        return std::string();
    }
    const auto [known, first] = names_.try_emplace(udi);
    ModemName& entry = known->second;
    if (first) {
        Read(udi, entry, true);
    } else if (entry.name.empty() && !entry.reading && g_get_monotonic_time() >= entry.nextRead) {
        Read(udi, entry, false);
    }
    if (entry.holding) {
        return std::nullopt;
    }
    standIn = standIn || entry.name.empty();
    return entry.name;
}

// Asks ModemManager for the modem's maker and model; a first read (`hold`)
// holds the list back until it is answered or kModemNameWaitMs has passed.
void DeviceList::Read(const std::string& udi, ModemName& entry, bool hold) {
    entry.reading = true;
    entry.serial = ++serials_;
    ++pendingRequests_;
    g_dbus_connection_call(bus_, kModemManager, udi.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kModemManagerModem), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kModemNameReadMs, cancellable_, &DeviceList::OnNameRead,
                           new NameRead{this, udi, generation_, entry.serial});
    if (hold) {
        entry.holding = true;
        entry.wait = g_timeout_source_new(kModemNameWaitMs);
        g_source_set_callback(entry.wait, &DeviceList::OnWaitPassed, new NameRead{this, udi, generation_, entry.serial},
                              [](gpointer data) { delete static_cast<NameRead*>(data); });
        g_source_attach(entry.wait, context_);
    }
}

void DeviceList::StopWait(ModemName& entry) {
    entry.holding = false;
    if (entry.wait != nullptr) {
        g_source_destroy(entry.wait);
        g_source_unref(entry.wait);
        entry.wait = nullptr;
    }
}

void DeviceList::OnNameRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NameRead> request(static_cast<NameRead*>(data));
    DeviceList* self = request->self;
    --self->pendingRequests_;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    std::string name;
    if (reply != nullptr) {
        GVariant* properties = g_variant_get_child_value(reply, 0);
        name = CleanText(StringProperty(properties, "Manufacturer") + " " + StringProperty(properties, "Model"));
        g_variant_unref(properties);
        g_variant_unref(reply);
    }
    // A reply for a bus since dropped (its names were dropped with it) is
    // not kept.
    const auto asked = self->names_.find(request->udi);
    if (request->generation != self->generation_ || asked == self->names_.end() ||
        asked->second.serial != request->serial) {
        return;
    }
    ModemName& entry = asked->second;
    entry.reading = false;
    entry.name = std::move(name);
    if (entry.name.empty()) {
        entry.nextRead = g_get_monotonic_time() + kModemNameRereadMs * 1000;
    }
    self->StopWait(entry);
    self->Refresh();
    self->hooks_.named();
}

// The first read's wait has passed: the modem is listed by a stand-in
// until ModemManager answers.
gboolean DeviceList::OnWaitPassed(gpointer data) {
    const auto* read = static_cast<const NameRead*>(data);
    DeviceList* self = read->self;
    const auto asked = self->names_.find(read->udi);
    if (read->generation == self->generation_ && asked != self->names_.end() && asked->second.serial == read->serial) {
        ModemName& entry = asked->second;
        entry.holding = false;
        g_source_unref(entry.wait);  // the context still holds it until this returns
        entry.wait = nullptr;
        self->Refresh();
        self->hooks_.named();
    }
    return G_SOURCE_REMOVE;
}

// Reads the device list from libnm and publishes it when it changed.
void DeviceList::Refresh() {
    struct Ranked {
        int rank;
        std::string iface;
        std::string name;
        std::string path;
    };
    std::vector<Ranked> ranked;
    std::vector<NMDevice*> all;
    bool naming = false;
    bool standIns = false;
    if (client_ != nullptr && nm_client_get_nm_running(client_)) {
        const GPtrArray* devices = nm_client_get_devices(client_);
        for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
            auto* device = static_cast<NMDevice*>(g_ptr_array_index(devices, i));
            all.push_back(device);
            if (!IsListed(device)) {
                continue;
            }
            // A libnm name that cleans to nothing is no name.
            std::string makerAndModel = CleanText(MakerAndModel(device));
            if (makerAndModel.empty() && nm_device_get_device_type(device) == NM_DEVICE_TYPE_MODEM) {
                const std::optional<std::string> read = ModemNameOf(device, standIns);
                naming = naming || !read;
                makerAndModel = read.value_or("");
            }
            const char* iface = nm_device_get_iface(device);
            const char* path = nm_object_get_path(NM_OBJECT(device));
            ranked.push_back(Ranked{DeviceRank(nm_device_get_device_type(device)), iface != nullptr ? iface : "",
                                    DisplayName(device, makerAndModel), path != nullptr ? path : ""});
        }
    }
    Watch(all);
    if (naming) {
        return;  // published once the names are read
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.iface < b.iface;
    });
    auto list = std::make_shared<DeviceSnapshot>();
    list->standIns = standIns;
    for (Ranked& r : ranked) {
        list->names.push_back(std::move(r.name));
        list->paths.push_back(std::move(r.path));
    }
    std::lock_guard lock(mutex_);
    if (*list != *list_) {
        list_ = std::move(list);
        version_.fetch_add(1, std::memory_order_release);
    }
}

// Follows the state of exactly `devices` (their being managed decides
// whether they are listed).
void DeviceList::Watch(const std::vector<NMDevice*>& devices) {
    for (auto it = watched_.begin(); it != watched_.end();) {
        if (std::find(devices.begin(), devices.end(), *it) == devices.end()) {
            g_signal_handlers_disconnect_by_data(*it, this);
            g_object_unref(*it);
            it = watched_.erase(it);
        } else {
            ++it;
        }
    }
    for (NMDevice* device : devices) {
        if (std::find(watched_.begin(), watched_.end(), device) == watched_.end()) {
            watched_.push_back(NM_DEVICE(g_object_ref(device)));
            g_signal_connect(device, "state-changed", G_CALLBACK(&DeviceList::OnDeviceStateChanged), this);
            g_signal_connect_swapped(device, "notify::" NM_DEVICE_MANAGED, G_CALLBACK(&DeviceList::OnChanged), this);
        }
    }
}

void DeviceList::OnDeviceStateChanged(NMDevice*, guint state, guint old, guint, gpointer data) {
    if (state == NM_DEVICE_STATE_UNMANAGED || old == NM_DEVICE_STATE_UNMANAGED) {
        static_cast<DeviceList*>(data)->Refresh();
    }
}

void DeviceList::OnChanged(gpointer data) {
    static_cast<DeviceList*>(data)->Refresh();
}

}  // namespace ndisnm
