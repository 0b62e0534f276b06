// The user's hook files and the scripts kept in settings.
#include "sysinit/hooks.h"

#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/gpio.h"
#include "platform/backend/log.h"
#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "platform/backend/system.h"

namespace {

constexpr const char *hook_dirs[] = {
    "/etc/config",      "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
    "/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};

// "K10net" for "K**": longer than three characters, the rank letter first,
// and exactly the first three characters drawn from the letter and digits.
bool rank_script(std::string_view name, char letter)
{
    if (name.size() <= 3 || name[0] != letter)
        return false;
    auto in_set = [letter](char c) { return c == letter || (c >= '0' && c <= '9'); };
    return in_set(name[1]) && in_set(name[2]) && !in_set(name[3]);
}

std::string script_path(std::string_view key) { return "/tmp/." + std::string(key); }

// The text the script file gets for a setting's value.
std::string script_text(std::string_view value)
{
    std::string out;
    if (!(value.size() > 2 && value.starts_with("#!")))
        out = "#!/bin/sh\n";
    out.reserve(out.size() + value.size());
    for (char c : value)
        if (c != '\r')
            out += c;
    return out;
}

// Writes the script and returns what was written; nullopt when the setting
// is empty or the file could not be written.
std::optional<std::string> write_script(std::string_view key)
{
    std::string value = nvram_safe_get(key);
    if (value.empty())
        return std::nullopt;
    std::string path = script_path(key);
    std::string text = script_text(value);
    // Created under a fresh name with its final mode and renamed into place:
    // whatever was planted at the path is replaced, never written through.
    remove_file(path);
    if (write_file_atomic(path, text, 0700) != 0) {
        log_warning("service", "cannot write the %s script %s", std::string(key).c_str(), path.c_str());
        return std::nullopt;
    }
    return text;
}

} // namespace

void run_hook_dir(const char *directory, const char *pattern)
{
    std::string_view pat = pattern;
    bool rank = pat == "K**" || pat == "S**";
    for (const std::string &name : list_dir(directory)) {
        std::string path = std::string(directory) + "/" + name;
        if (rank) {
            if (!rank_script(name, pat[0]))
                continue;
            std::optional<mode_t> mode = stat_mode(path);
            if (!mode || !(*mode & S_IXUSR))
                continue;
        } else if (!std::string_view(name).ends_with(pat)) {
            continue;
        }
        eval_va_silence(path);
    }
}

void run_hooks(const char *suffix)
{
    for (const char *dir : hook_dirs)
        run_hook_dir(dir, suffix);
}

bool write_user_script(const char *key) { return write_script(key).has_value(); }

int run_user_script(const char *key, std::initializer_list<std::string_view> args)
{
    std::optional<std::string> text = write_script(key);
    if (!text)
        return -1;
    // Only the file written just now is run, never one left from before or
    // planted while the setting was empty. It is root's, in the sticky /tmp,
    // so nobody else can swap it.
    std::vector<std::string> argv{script_path(key)};
    for (std::string_view a : args)
        argv.emplace_back(a);
    return eval_argv(argv);
}

void start_modules() { run_hooks(".startup"); }

void start_wanup() { run_hooks(".wanup"); }

void start_run_rc_startup()
{
    run_user_script("rc_startup");
    run_hook_dir("/opt/etc/init.d", "S**");
}

void start_run_rc_shutdown()
{
    led_control(1, 0);
    run_hooks("K**");
    run_user_script("rc_shutdown");
}

void start_run_rc_usb()
{
    std::string reason = nvram_safe_get("usb_reason");
    std::string dev = nvram_safe_get("usb_dev");
    run_user_script("rc_usb", {reason, dev});
    nvram_unset("usb_reason");
    nvram_unset("usb_dev");
}

void start_modules_wait()
{
    for (const char *rcs : {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS", "/mmc/etc/init.d/rcS"})
        eval_va(rcs);
    start_modules();
    // The custom script is only stored here; other services run it.
    std::string custom = nvram_safe_get("rc_custom");
    if (!custom.empty() && write_file_atomic("/tmp/.rc_custom", custom, 0700) != 0)
        log_warning("service", "cannot write /tmp/.rc_custom");
    start_run_rc_startup();
}
