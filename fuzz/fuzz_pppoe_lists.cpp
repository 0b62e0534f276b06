// The PPPoE server's session-list commands with what a remote client and
// the files already there may hold: the peer name (the client's choice) and
// the other arguments as the session scripts pass them, and the lists as
// found, on the recording backend. Properties: the peer's own totals line
// is the one added, every other peer's line stays as it was and in order,
// the pid's session is gone after its end, and the flash copy keeps only
// lines of the totals' form.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_support.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "vpn/pppoe_internal.h"
#include "vpn/pppserver.h"
#include "vpn/vpn.h"

namespace {

std::vector<std::string> lines_of(const char *path)
{
    std::vector<std::string> out;
    std::string text = read_file(path).value_or("");
    for (std::string_view l : split_at(text, "\n"))
        if (!l.empty())
            out.emplace_back(l);
    return out;
}

int call(int (*fn)(int, char **), std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return fn(static_cast<int>(args.size()), argv.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    if (size > 8192)
        return 0;
    std::vector<std::string> f = fuzz_fields(data, size, 7);
    f.resize(7);
    const std::string &name = f[0], &pid = f[1], &ifname = f[2], &remote = f[3];
    (void)write_file_atomic("/tmp/pppoe_connected", f[4]);
    (void)write_file_atomic("/tmp/pppoe_peer.db", f[5]);
    (void)write_file_atomic("/tmp/pppoe_uptime", f[6]);

    std::vector<std::string> others;
    for (const std::string &l : lines_of("/tmp/pppoe_peer.db")) {
        std::vector<std::string_view> fields = split_at(l, "\t\t");
        // A line with a CR never came from these commands and is not written
        // back (the writer refuses it).
        if (!(fields.size() >= 4 && fields[3] == name) && l.find('\r') == std::string::npos)
            others.push_back(l);
    }
    call(addpppoeconnected_main, {"addpppoeconnected", pid, ifname, remote, name});
    if (call(addpppoetime_main, {"addpppoetime", name, "1", "2", "3"}) == 0) {
        std::vector<std::string> db = lines_of("/tmp/pppoe_peer.db");
        CHECK(!db.empty() && db.back() == "1\t\t2\t\t3\t\t" + name);
        db.pop_back();
        CHECK(db == others);
    }
    if (call(delpppoeconnected_main, {"delpppoeconnected", pid, name}) == 0)
        for (const std::string &l : lines_of("/tmp/pppoe_connected"))
            CHECK(split_at(l, "\t")[0] != pid);

    (void)write_file_atomic("/jffs/etc/pppoeserver/pppoe_peer.db", f[5]);
    remove_file("/tmp/pppoe_peer.db");
    if (copy_list_file("/jffs/etc/pppoeserver/pppoe_peer.db", "/tmp/pppoe_peer.db", is_pppoe_total_line))
        for (const std::string &l : lines_of("/tmp/pppoe_peer.db"))
            CHECK(is_pppoe_total_line(l));
    return 0;
}
