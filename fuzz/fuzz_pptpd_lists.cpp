// The PPTP server's session commands and secrets words: what pppd hands the
// session scripts (pid, interface, addresses, the remote side's peer name,
// the session's totals) against whatever the totals file holds, on the
// recording backend; and the administrator's secrets lines, whose every
// word must come back whole from the written line.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/backend/configfile.h"
#include "platform/backend/fs.h"
#include "platform/value/validate.h"
#include "vpn/pppserver.h"
#include "vpn/vpn.h"

namespace {

int call(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return pptpd_main(static_cast<int>(args.size()), argv.data());
}

bool three_numbers(std::string_view rest)
{
    int fields = 0;
    while (!rest.empty()) {
        std::size_t sp = rest.find(' ');
        std::string_view f = rest.substr(0, sp);
        if (!parse_int(f, 0, 1LL << 62))
            return false;
        ++fields;
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    return fields == 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    std::vector<std::string> f = fuzz_fields(data, size, 10);
    f.resize(10);
    const std::string &db = f[0], &pid = f[1], &peer = f[2], &auth = f[9];

    // Secrets words: pppd reads back exactly the words that were written.
    for (std::string_view line : split_at(auth, "\n")) {
        std::vector<std::string> words = pppd_line_words(line);
        std::optional<std::string> out = pppd_secrets_line(words);
        if (out && (pppd_line_words(*out) != words || out->find('\n') != std::string::npos))
            std::abort();
    }

    if (write_file_atomic("/tmp/pptp_peer.db", db) != 0)
        std::abort();
    remove_file("/tmp/pptp_connected");
    call({"pptpd", "connected", pid, f[6], f[7], f[8], peer});
    int down = call({"pptpd", "disconnected", pid, peer, f[3], f[4], f[5]});
    // The session's line is gone whatever else was refused.
    const std::string connected = read_file("/tmp/pptp_connected").value_or("");
    for (std::string_view l : split_at(connected, "\n"))
        if (!l.empty() && l.substr(0, l.find(' ')) == pid)
            std::abort();
    // An accepted end leaves the peer exactly one totals line.
    if (down == 0) {
        int lines = 0;
        const std::string totals = read_file("/tmp/pptp_peer.db").value_or("");
        for (std::string_view l : split_at(totals, "\n"))
            if (l.size() > peer.size() && l.starts_with(peer) && l[peer.size()] == ' ' &&
                three_numbers(l.substr(peer.size() + 1)))
                ++lines;
        if (lines != 1)
            std::abort();
    }
    return 0;
}
