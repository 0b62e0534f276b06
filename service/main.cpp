// One program behind several names: "service" itself, "rc" and the daemons'
// event-script links (dispatched on the name they were started under), and
// the service-runner commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/batch.h"
#include "service/service_table.h"
#include "vpn/openvpn.h"

namespace {

// Event-script names whose main routine has another name.
struct Alias {
    const char *invoked;
    const char *service;
};
constexpr Alias aliases[] = {
    {"ip-up", "ipup"},
    {"ip-down", "ipdown"},
    {"ipv6-up", "ipup"},
    {"ipv6-down", "ipdown"},
    {"dhcp6c-state", "dhcp6c_state"},
};

std::string_view base_name(const char *path)
{
    const char *s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

int runner(std::string_view cmd, int argc, char **argv)
{
    auto table = service_table();
    if (cmd == "startservices") {
        start_services_batch();
        return 0;
    }
    if (cmd == "stopservices") {
        stop_services_batch();
        return 0;
    }
    if (cmd == "start_single_service") {
        start_single_service();
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %.*s <service>%s\n", static_cast<int>(cmd.size()), cmd.data(),
                     cmd == "startservice" ? " [-f]" : "");
        return 1;
    }
    if (cmd == "startservice")
        return service_call(table, argv[1], "start", argc > 2 && !std::strcmp(argv[2], "-f"));
    if (cmd == "startservice_f")
        return service_call(table, argv[1], "start", true);
    return service_call(table, argv[1], "stop", false);
}

} // namespace

int main(int argc, char **argv)
{
    // Some daemons run their hooks with nothing but their own variables
    // (the DHCPv6 client's state script gets no PATH): the programs a hook
    // restarts (radvd, dhcp6s) live in the system's sbin directories.
    if (!std::getenv("PATH"))
        ::setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 0);
    std::string_view self = argc > 0 ? base_name(argv[0]) : "service";
    if (self == "startservice" || self == "startservice_f" || self == "stopservice" || self == "startservices" ||
        self == "stopservices" || self == "start_single_service")
        return runner(self, argc, argv) & 0xff;

    // The OpenVPN hook scripts' way back in (no service row of its own).
    if (self == "openvpn-event")
        return openvpn_event_main(argc, argv);

    if (self != "service" && self != "rc") {
        // An event-script link: "/tmp/udhcpc bound" is "service udhcpc main bound".
        const char *name = nullptr;
        for (const Alias &a : aliases)
            if (self == a.invoked)
                name = a.service;
        std::string own(self);
        if (!name)
            name = own.c_str();
        for (const ServiceEntry &e : service_table()) {
            if (std::strcmp(e.name, name) == 0 && e.main) {
                static char method[] = "main";
                // Lives until the routine has returned; nothing keeps it.
                std::vector<char *> v(static_cast<std::size_t>(argc) + 3, nullptr);
                v[0] = argv[0];
                v[1] = const_cast<char *>(e.name);
                v[2] = method;
                for (int i = 1; i < argc; ++i)
                    v[static_cast<std::size_t>(i) + 2] = argv[i];
                return service_dispatch(service_table(), argc + 2, v.data());
            }
        }
    }
    return service_dispatch(service_table(), argc, argv);
}
