// The PPPoE server's session lists, kept by the session scripts through
// these three commands: the connected sessions ("/tmp/pppoe_connected") and
// the per-user totals ("/tmp/pppoe_peer.db"). The peer name comes from the
// remote client, so it is only ever compared whole, as one field, and a name
// that could break the files' field or line structure is refused. Every
// edit runs under one lock: session ends arrive as concurrent processes.
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/backend/lock.h"
#include "platform/backend/shutils.h"
#include "platform/value/checked.h"
#include "vpn/pppoe_internal.h"
#include "vpn/pppserver.h"
#include "vpn/vpn.h"

namespace {

constexpr const char *connected_file = "/tmp/pppoe_connected";
constexpr const char *peer_db = "/tmp/pppoe_peer.db";
constexpr const char *uptime_file = "/tmp/pppoe_uptime";
constexpr const char *lists_lock = pppoe_lists_lock;

// The shared peer-name check, and no blank: "/tmp/pppoe_uptime" splits its
// fields at blanks, so a name with one could never be matched there as one
// field. All three commands refuse it alike.
std::optional<std::string> check_peer(std::string_view cmd, std::string_view name)
{
    auto peer = check_peer_name(cmd, name);
    if (peer && peer->find(' ') != std::string::npos) {
        refuse({cmd, "peer name"}, name, "holds a blank");
        return std::nullopt;
    }
    return peer;
}

bool all_digits(std::string_view s)
{
    if (s.empty() || s.size() > 19)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int usage(const char *cmd, const char *args)
{
    nx_loginfo(cmd, "usage: %s %s\n", cmd, args);
    return 1;
}

} // namespace

bool is_pppoe_total_line(std::string_view line)
{
    std::vector<std::string_view> f = split_at(line, "\t\t");
    if (f.size() != 4 || !all_digits(f[0]) || !all_digits(f[1]) || !all_digits(f[2]) || f[3].empty() ||
        f[3].size() > 255)
        return false;
    for (unsigned char c : f[3])
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

int addpppoeconnected_main(int argc, char **argv)
{
    const char *cmd = "addpppoeconnected";
    if (argc != 5)
        return usage(cmd, "<pid> <interface> <remote address> <peer name>");
    auto pid = check_number({cmd, "pid"}, argv[1], 1, 4194304);
    auto ifname = check_ifname({cmd, "interface"}, argv[2]);
    auto remote = check_ipv4({cmd, "remote address"}, argv[3]);
    auto peer = check_peer(cmd, argv[4]);
    if (!pid || !ifname || !remote || !peer)
        return 1;
    FileLock l = lock_lists(cmd, lists_lock);
    if (!l.held())
        return 1;
    std::string pid_text = std::to_string(*pid);
    // A pid seen again is a new session: its old line goes.
    auto same_pid = [&](std::string_view line) { return split_at(line, "\t")[0] == pid_text; };
    return rewrite_list(connected_file, same_pid, pid_text + "\t" + *ifname + "\t" + remote->str() + "\t" + *peer) ? 0 : 1;
}

int delpppoeconnected_main(int argc, char **argv)
{
    const char *cmd = "delpppoeconnected";
    if (argc != 3)
        return usage(cmd, "<pid> <peer name>");
    auto pid = check_number({cmd, "pid"}, argv[1], 1, 4194304);
    auto peer = check_peer(cmd, argv[2]);
    if (!pid || !peer)
        return 1;
    FileLock l = lock_lists(cmd, lists_lock);
    if (!l.held())
        return 1;
    std::string pid_text = std::to_string(*pid);
    bool ok = rewrite_list(connected_file, [&](std::string_view line) { return split_at(line, "\t")[0] == pid_text; }, "");
    // The uptime lines name the peer as one of their tab- or space-separated
    // fields.
    auto names_peer = [&](std::string_view line) {
        std::size_t s = 0;
        while (s <= line.size()) {
            std::size_t e = line.find_first_of(" \t", s);
            if (line.substr(s, e == std::string_view::npos ? e : e - s) == *peer)
                return true;
            if (e == std::string_view::npos)
                break;
            s = e + 1;
        }
        return false;
    };
    if (file_exists(uptime_file))
        ok = rewrite_list(uptime_file, names_peer, "") && ok;
    return ok ? 0 : 1;
}

int addpppoetime_main(int argc, char **argv)
{
    const char *cmd = "addpppoetime";
    if (argc != 5)
        return usage(cmd, "<peer name> <connect time> <bytes sent> <bytes received>");
    auto peer = check_peer(cmd, argv[1]);
    auto contime = check_number({cmd, "connect time"}, argv[2], 0, 1LL << 62);
    auto sent = check_number({cmd, "bytes sent"}, argv[3], 0, 1LL << 62);
    auto rcvd = check_number({cmd, "bytes received"}, argv[4], 0, 1LL << 62);
    if (!peer || !contime || !sent || !rcvd)
        return 1;
    FileLock l = lock_lists(cmd, lists_lock);
    if (!l.held())
        return 1;
    auto same_peer = [&](std::string_view line) {
        std::vector<std::string_view> f = split_at(line, "\t\t");
        return f.size() >= 4 && f[3] == *peer;
    };
    return rewrite_list(peer_db, same_peer,
                   fmt::format("{}\t\t{}\t\t{}\t\t{}", *contime, *sent, *rcvd, *peer))
               ? 0
               : 1;
}
