// The factory login is kept as data (sysinit/data/factory_login.txt) and
// recognised by crypt(3), never by comparing hash texts: a store holding the
// same password under another salt is still the factory login.
#include "sysinit/login.h"

#include <string>
#include <string_view>

#include "platform/value/listutil.h"
#include "platform/facts/credentials.h"
#include "platform/backend/data.h"
#include "platform/store/nvram.h"

namespace {

std::string factory_value(std::string_view key)
{
    auto text = embedded_data("sysinit/factory_login.txt");
    if (!text)
        return {};
    for (std::string_view line : split_lines(*text)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
    }
    return {};
}

bool verifies(std::string_view key, std::string_view setting)
{
    std::string clear = factory_value(key);
    return !clear.empty() && crypt_matches(clear, nvram_safe_get(setting));
}

} // namespace

bool factory_password_in_force() { return verifies("password", "http_passwd"); }

bool factory_login_in_force() { return verifies("user", "http_username") && factory_password_in_force(); }
