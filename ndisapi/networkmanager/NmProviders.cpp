#include "NmProviders.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace ndisnm {
namespace {

constexpr const char* kDefaultDatabase = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml";

// What the parse has seen so far.
struct Scan {
    std::string_view code;
    int gsmDepth = 0;              // inside <gsm> of a <provider>
    bool providerMatches = false;  // the current provider's gsm lists the code
    bool inApn = false;
    std::string apn;  // the current apn's value
    bool apnInternet = false;
    bool apnAnyUse = false;
    // The current provider's candidates, decided at its end (a network-id
    // may follow its apns).
    std::string providerInternet;
    std::string providerUnmarked;
    bool providerHasInternet = false;
    bool providerHasUnmarked = false;
    // The answer.
    std::string internet;
    std::string unmarked;
    bool foundInternet = false;
    bool foundUnmarked = false;
};

const char* Attribute(const gchar** names, const gchar** values, const char* name) {
    for (int i = 0; names[i] != nullptr; ++i) {
        if (std::strcmp(names[i], name) == 0) {
            return values[i];
        }
    }
    return nullptr;
}

void OnStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer data,
             GError**) {
    auto* scan = static_cast<Scan*>(data);
    if (std::strcmp(element, "provider") == 0) {
        scan->providerMatches = false;
        scan->providerHasInternet = scan->providerHasUnmarked = false;
        scan->providerInternet.clear();
        scan->providerUnmarked.clear();
    } else if (std::strcmp(element, "gsm") == 0) {
        ++scan->gsmDepth;
    } else if (scan->gsmDepth > 0 && std::strcmp(element, "network-id") == 0) {
        const char* mcc = Attribute(names, values, "mcc");
        const char* mnc = Attribute(names, values, "mnc");
        if (mcc != nullptr && mnc != nullptr && std::string(mcc) + mnc == scan->code) {
            scan->providerMatches = true;
        }
    } else if (scan->gsmDepth > 0 && std::strcmp(element, "apn") == 0) {
        const char* value = Attribute(names, values, "value");
        scan->inApn = true;
        scan->apn = value != nullptr ? value : "";
        scan->apnInternet = scan->apnAnyUse = false;
    } else if (scan->inApn && std::strcmp(element, "usage") == 0) {
        const char* type = Attribute(names, values, "type");
        scan->apnAnyUse = true;
        scan->apnInternet = scan->apnInternet || (type != nullptr && std::strcmp(type, "internet") == 0);
    }
}

void OnEnd(GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
    auto* scan = static_cast<Scan*>(data);
    if (std::strcmp(element, "gsm") == 0 && scan->gsmDepth > 0) {
        --scan->gsmDepth;
    } else if (scan->inApn && std::strcmp(element, "apn") == 0) {
        scan->inApn = false;
        if (scan->apn.empty()) {
            return;
        }
        if (scan->apnInternet && !scan->providerHasInternet) {
            scan->providerHasInternet = true;
            scan->providerInternet = scan->apn;
        } else if (!scan->apnAnyUse && !scan->providerHasUnmarked) {
            scan->providerHasUnmarked = true;
            scan->providerUnmarked = scan->apn;
        }
    } else if (std::strcmp(element, "provider") == 0 && scan->providerMatches) {
        if (scan->providerHasInternet && !scan->foundInternet) {
            scan->foundInternet = true;
            scan->internet = scan->providerInternet;
        }
        if (scan->providerHasUnmarked && !scan->foundUnmarked) {
            scan->foundUnmarked = true;
            scan->unmarked = scan->providerUnmarked;
        }
        scan->providerMatches = false;
    }
}

bool IsOperatorCode(std::string_view code) {
    if (code.size() != 5 && code.size() != 6) {
        return false;
    }
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ProviderDatabasePath() {
    const char* path = secure_getenv("DIALBRIDGE_NM_PROVIDER_DATABASE");
    return path != nullptr && path[0] == '/' ? path : kDefaultDatabase;
}

std::string ProviderApn(std::string_view database, std::string_view operatorCode) {
    if (!IsOperatorCode(operatorCode)) {
        return {};
    }
    Scan scan;
    scan.code = operatorCode;
    const GMarkupParser parser = {&OnStart, &OnEnd, nullptr, nullptr, nullptr};
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &scan, nullptr);
    const bool parsed =
        g_markup_parse_context_parse(context, database.data(), static_cast<gssize>(database.size()), nullptr) &&
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    if (!parsed) {
        return {};
    }
    return scan.foundInternet ? scan.internet : scan.unmarked;
}

std::string ProviderApnFromFile(const std::string& path, const std::vector<std::string>& operatorCodes) {
    bool any = false;
    for (const std::string& code : operatorCodes) {
        any = any || IsOperatorCode(code);
    }
    gchar* text = nullptr;
    gsize size = 0;
    if (!any || !g_file_get_contents(path.c_str(), &text, &size, nullptr)) {
        return {};
    }
    std::string apn;
    for (const std::string& code : operatorCodes) {
        apn = ProviderApn(std::string_view(text, size), code);
        if (!apn.empty()) {
            break;
        }
    }
    g_free(text);
    return apn;
}

}  // namespace ndisnm
