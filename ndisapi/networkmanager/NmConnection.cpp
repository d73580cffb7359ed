/*
 * Turns a profile into a normalized libnm connection and supplies the activation options and the
 * process's user name. Nothing here contacts NetworkManager; the caller gets plain values to send.
 * BuildConnection does not check the encoding of the texts it copies into string properties, which
 * is what Profile::Valid tests, so that check belongs before it.
 */
#include "NmConnection.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace ndisnm {

bool Profile::Valid() const {
    // The explicit size makes an embedded NUL invalid too; c_str() would otherwise cut the text
    // short there.
    for (const std::string* text : {&name, &user, &number, &apn, &secrets.password.Text(), &secrets.pin.Text()}) {
        if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
            return false;
        }
    }
    return true;
}

NMConnection* BuildConnection(const Profile& profile, const std::string& uuid, const std::string& owner,
                              const char* iface, GError** error) {
    NMConnection* connection = nm_simple_connection_new();

    NMSetting* general = nm_setting_connection_new();
    g_object_set(general, NM_SETTING_CONNECTION_ID,
                 profile.name.empty() ? kDefaultConnectionName : profile.name.c_str(), NM_SETTING_CONNECTION_UUID,
                 uuid.c_str(), NM_SETTING_CONNECTION_TYPE, NM_SETTING_GSM_SETTING_NAME,
                 NM_SETTING_CONNECTION_AUTOCONNECT, FALSE, nullptr);
    if (iface != nullptr) {
        g_object_set(general, NM_SETTING_CONNECTION_INTERFACE_NAME, iface, nullptr);
    }
    nm_setting_connection_add_permission(NM_SETTING_CONNECTION(general), "user", owner.c_str(), nullptr);
    // The connection takes ownership of the setting, so it is not unreferenced here.
    nm_connection_add_setting(connection, general);

    // The secrets' values stay out: the agent gives them when asked, and
    // NetworkManager keeps agent-owned secrets nowhere.
    NMSetting* gsm = nm_setting_gsm_new();
    // g_object_set reads its values as varargs, so the flag must be passed as exactly guint.
    const auto agentOwned = static_cast<guint>(NM_SETTING_SECRET_FLAG_AGENT_OWNED);
    g_object_set(gsm, NM_SETTING_GSM_PASSWORD_FLAGS, agentOwned, NM_SETTING_GSM_PIN_FLAGS, agentOwned,
                 NM_SETTING_GSM_HOME_ONLY, profile.roaming ? FALSE : TRUE, nullptr);
    if (!profile.user.empty()) {
        g_object_set(gsm, NM_SETTING_GSM_USERNAME, profile.user.c_str(), nullptr);
    }
    if (!profile.number.empty()) {
        g_object_set(gsm, NM_SETTING_GSM_NUMBER, profile.number.c_str(), nullptr);
    }
    if (!profile.apn.empty()) {
        g_object_set(gsm, NM_SETTING_GSM_APN, profile.apn.c_str(), nullptr);
    } else {
        g_object_set(gsm, NM_SETTING_GSM_AUTO_CONFIG, TRUE, nullptr);
    }
    nm_connection_add_setting(connection, gsm);

    // An echo every 30 seconds with 5 failures allowed ends a silent PPP link after about 150
    // seconds.
    if (profile.watchLine) {
        NMSetting* ppp = nm_setting_ppp_new();
        g_object_set(ppp, NM_SETTING_PPP_LCP_ECHO_INTERVAL, static_cast<guint>(30), NM_SETTING_PPP_LCP_ECHO_FAILURE,
                     static_cast<guint>(5), nullptr);
        nm_connection_add_setting(connection, ppp);
    }

    // Normalizing verifies the settings and fills in what can be derived; on failure the unref
    // frees the added settings as well.
    if (!nm_connection_normalize(connection, nullptr, nullptr, error)) {
        g_object_unref(connection);
        return nullptr;
    }
    return connection;
}

GVariant* BuiltConnectionOptions() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "persist", g_variant_new_string("volatile"));
    g_variant_builder_add(&options, "{sv}", "bind-activation", g_variant_new_string("dbus-client"));
    return g_variant_builder_end(&options);
}

std::string ProcessUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry is reported as success with a null result, so both are tested. pw_name
    // points into buffer and is copied on return.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return {};
    }
    return found->pw_name;
}

}  // namespace ndisnm
