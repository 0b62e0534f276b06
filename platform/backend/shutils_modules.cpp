// Kernel modules. Live: finit_module(2)/delete_module(2) directly, with the
// dependencies from modules.dep of the running kernel loaded first; no
// modprobe is needed on the image. Recording: one "@insmod"/"@rmmod" line per
// name, and the kernel is never touched.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "platform/backend/hostfs.h"
#include "platform/value/listutil.h"
#include "platform/backend/log.h"
#include "platform/backend/process_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

#ifndef MODULE_INIT_COMPRESSED_FILE
#define MODULE_INIT_COMPRESSED_FILE 4
#endif

namespace {

struct DepEntry {
    std::string file;
    std::vector<std::string> deps;
};

// modules.dep: "kernel/net/sched/sch_codel.ko: dep.ko dep2.ko" per line.
std::vector<DepEntry> parse_dep(std::string_view text)
{
    std::vector<DepEntry> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(i, nl - i);
        i = nl + 1;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        DepEntry e;
        e.file = std::string(line.substr(0, colon));
        e.deps = split_words(line.substr(colon + 1));
        out.push_back(std::move(e));
    }
    return out;
}

bool path_exists(const std::string &p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Loaded as a module, or built into the kernel: nothing to load.
bool module_present(const std::string &name) { return path_exists("/sys/module/" + name); }
// Loaded as a module (built-in ones have no initstate and cannot be removed).
bool module_loaded(const std::string &name) { return path_exists("/sys/module/" + name + "/initstate"); }

std::string modules_dir()
{
    utsname u{};
    if (::uname(&u) != 0)
        return {};
    return std::string("/lib/modules/") + u.release;
}

int load_file(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    hostfs::Fd owned(fd);
    int flags = 0;
    if (!path.ends_with(".ko"))
        flags |= MODULE_INIT_COMPRESSED_FILE; // .ko.xz, .ko.gz, .ko.zst: the kernel unpacks
    if (::syscall(SYS_finit_module, fd, "", flags) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

} // namespace

namespace shutils_detail {

std::string module_name(std::string_view file_or_name)
{
    std::size_t s = file_or_name.rfind('/');
    std::string n(s == std::string_view::npos ? file_or_name : file_or_name.substr(s + 1));
    std::size_t ko = n.find(".ko");
    if (ko != std::string::npos)
        n.erase(ko);
    for (char &c : n)
        if (c == '-')
            c = '_';
    return n;
}

std::vector<std::string> module_load_order(std::string_view modules_dep, std::string_view name)
{
    std::vector<DepEntry> entries = parse_dep(modules_dep);
    auto find = [&](const std::string &n) -> const DepEntry * {
        for (const DepEntry &e : entries)
            if (module_name(e.file) == n)
                return &e;
        return nullptr;
    };
    std::vector<std::string> order;
    std::set<std::string> seen;
    std::function<void(const DepEntry &)> visit = [&](const DepEntry &e) {
        if (!seen.insert(e.file).second)
            return;
        // depmod lists what a module needs so that loading from the end
        // of the list works; each dependency's own needs come first anyway.
        for (auto it = e.deps.rbegin(); it != e.deps.rend(); ++it) {
            if (const DepEntry *d = find(module_name(*it)))
                visit(*d);
            else if (seen.insert(*it).second)
                order.push_back(*it);
        }
        order.push_back(e.file);
    };
    if (const DepEntry *e = find(module_name(name)))
        visit(*e);
    return order;
}

} // namespace shutils_detail

int insmod(std::string_view list)
{
    std::vector<std::string> names = split_words(list);
    if (recording()) {
        int rc = 0;
        for (const std::string &n : names)
            if (record_op_checked("insmod", {n}) != 0)
                rc = -1;
        return rc;
    }
    std::string dir = modules_dir();
    std::optional<std::string> dep;
    int rc = 0;
    for (const std::string &word : names) {
        std::string name = shutils_detail::module_name(word);
        if (name.empty() || module_present(name))
            continue;
        if (!dep) {
            hostfs::Fd fd(::open((dir + "/modules.dep").c_str(), O_RDONLY | O_CLOEXEC));
            dep = fd ? hostfs::read_all(fd.get()).value_or("") : "";
        }
        // Alternatives such as "nf_conntrack_pptp ip_conntrack_pptp": only
        // the one this kernel has is listed.
        for (const std::string &file : shutils_detail::module_load_order(*dep, name)) {
            if (module_present(shutils_detail::module_name(file)))
                continue;
            std::string path = file.starts_with('/') ? file : dir + "/" + file;
            if (load_file(path) != 0) {
                log_warning("insmod", "cannot load %s: %s", path.c_str(), std::strerror(errno));
                rc = -1;
                break;
            }
        }
    }
    return rc;
}

int rmmod(std::string_view list)
{
    std::vector<std::string> names = split_words(list);
    if (recording()) {
        int rc = 0;
        for (const std::string &n : names)
            if (record_op_checked("rmmod", {n}) != 0)
                rc = -1;
        return rc;
    }
    int rc = 0;
    for (const std::string &word : names) {
        std::string name = shutils_detail::module_name(word);
        if (name.empty() || !module_loaded(name))
            continue;
        if (::syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) != 0) {
            log_warning("rmmod", "cannot unload %s: %s", name.c_str(), std::strerror(errno));
            rc = -1;
        }
    }
    return rc;
}
