// Bridges and ports: bridge ioctls and sysfs live, "@brctl_<op>" lines when
// recording.
#include "platform/backend/bridge.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <fmt/format.h>

#include "platform/backend/fs.h"
#include "platform/backend/log.h"
#include "platform/backend/netif_internal.h"
#include "platform/backend/sandbox.h"
#include "platform/backend/shutils.h"

using namespace netif_detail;

namespace {

// Shared range test of the setters, both ends included. A refusal is logged and leaves ERANGE in
// errno for the caller, which returns -1.
bool in_range(std::string_view op, std::string_view br, int v, int lo, int hi)
{
    if (v >= lo && v <= hi)
        return true;
    // A string_view need not end in NUL, so op is printed with an explicit length and br through a
    // string copy.
    log_warning("bridge", "%.*s %s: refusing %d (allowed %d..%d)", static_cast<int>(op.size()), op.data(),
                std::string(br).c_str(), v, lo, hi);
    // Set after the log call, which could otherwise overwrite errno.
    errno = ERANGE;
    return false;
}

// Creates or deletes a bridge: these requests take just the bridge's name, not an ifreq.
int bridge_ioctl(unsigned long req, std::string_view br)
{
    IoctlSocket s;
    if (!s)
        return -1;
    // The buffer starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name always ends
    // in NUL.
    char name[IFNAMSIZ] = {};
    std::memcpy(name, br.data(), std::min(br.size(), sizeof name - 1));
    return ::ioctl(s.fd(), req, name) < 0 ? -1 : 0;
}

// Adds or removes a port. The kernel wants the bridge by name and the port by interface index,
// both in one ifreq.
int port_ioctl(unsigned long req, std::string_view br, std::string_view port)
{
    std::string p(port);
    unsigned idx = ::if_nametoindex(p.c_str());
    // Index 0 means that no interface has this name, so a port must exist before it can be added
    // or removed.
    if (idx == 0)
        return -1;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, br.data(), std::min(br.size(), std::size_t(IFNAMSIZ - 1)));
    ifr.ifr_ifindex = static_cast<int>(idx);
    IoctlSocket s;
    if (!s)
        return -1;
    return ::ioctl(s.fd(), req, &ifr) < 0 ? -1 : 0;
}

int write_bridge_value(std::string_view br, std::string_view file, long long v)
{
    return write_in_place(fmt::format("/sys/class/net/{}/bridge/{}", br, file), std::to_string(v));
}

// The brif/<port> directory exists only while the port belongs to the bridge, so add the port
// before setting its values.
int write_port_value(std::string_view br, std::string_view port, std::string_view file, long long v)
{
    return write_in_place(fmt::format("/sys/class/net/{}/brif/{}/{}", br, port, file), std::to_string(v));
}

// A port value: name checks, range, then the record or the sysfs write.
int port_value(std::string_view op, std::string_view br, std::string_view port, std::string_view file, int v,
               int lo, int hi)
{
    // The checks come before the recording branch, so a refused call is refused in both modes and
    // leaves no record line.
    if (!checked_name(br, op) || !checked_name(port, op) || !in_range(op, br, v, lo, hi))
        return -1;
    if (recording())
        return record(op, {std::string(br), std::string(port), std::to_string(v)});
    return write_port_value(br, port, file, v);
}

// The range and the record use the caller's unit; scale applies only to the live write. A max age
// of 20 with scale 100 is recorded as 20 and written as 2000.
int bridge_value(std::string_view op, std::string_view br, std::string_view file, int v, int lo, int hi,
                 int scale)
{
    if (!checked_name(br, op) || !in_range(op, br, v, lo, hi))
        return -1;
    if (recording())
        return record(op, {std::string(br), std::to_string(v)});
    return write_bridge_value(br, file, static_cast<long long>(v) * scale);
}

} // namespace

int br_add_bridge(std::string_view br)
{
    if (!checked_name(br, "brctl_addbr"))
        return -1;
    if (recording())
        return record("brctl_addbr", {std::string(br)});
    if (bridge_ioctl(SIOCBRADDBR, br) == 0)
        return 0;
    // EEXIST is also the answer when another kind of interface holds the name. Only a bridge has a
    // "bridge" directory in sysfs, so that decides whether this counts as success.
    return errno == EEXIST && is_dir(fmt::format("/sys/class/net/{}/bridge", br)) ? 0 : -1;
}

int br_del_bridge(std::string_view br)
{
    if (!checked_name(br, "brctl_delbr"))
        return -1;
    if (recording())
        return record("brctl_delbr", {std::string(br)});
    // Unlike adding, this forgives nothing: deleting a bridge that does not exist returns -1.
    return bridge_ioctl(SIOCBRDELBR, br);
}

int br_add_interface(std::string_view br, std::string_view port)
{
    if (!checked_name(br, "brctl_addif") || !checked_name(port, "brctl_addif"))
        return -1;
    if (recording())
        return record("brctl_addif", {std::string(br), std::string(port)});
    return port_ioctl(SIOCBRADDIF, br, port);
}

int br_del_interface(std::string_view br, std::string_view port)
{
    if (!checked_name(br, "brctl_delif") || !checked_name(port, "brctl_delif"))
        return -1;
    if (recording())
        return record("brctl_delif", {std::string(br), std::string(port)});
    return port_ioctl(SIOCBRDELIF, br, port);
}

int br_set_stp_state(std::string_view br, int on)
{
    // Folding on to 0 or 1 first means that the range test can't refuse a value such as 2 or -1.
    return bridge_value("brctl_stp", br, "stp_state", on ? 1 : 0, 0, 1, 1);
}

int br_set_bridge_prio(std::string_view br, int prio)
{
    return bridge_value("brctl_setbridgeprio", br, "priority", prio, 0, BR_PRIO_MAX, 1);
}

int br_set_bridge_max_age(std::string_view br, int seconds)
{
    // Seconds become the kernel's centiseconds: the allowed 6..40 is written as 600..4000.
    return bridge_value("brctl_setmaxage", br, "max_age", seconds, BR_MAX_AGE_MIN, BR_MAX_AGE_MAX, 100);
}

int br_set_bridge_forward_delay(std::string_view br, int seconds)
{
    // Scaled in the same way: a delay of 15 is written as 1500.
    return bridge_value("brctl_setfd", br, "forward_delay", seconds, BR_FD_MIN, BR_FD_MAX, 100);
}

int br_set_port_prio(std::string_view br, std::string_view port, int prio)
{
    return port_value("brctl_setportprio", br, port, "priority", prio, 0, BR_PORT_PRIO_MAX);
}

int br_set_port_hairpin(std::string_view br, std::string_view port, int on)
{
    // Hairpin mode lets the bridge send a frame back out of the port it came in on.
    return port_value("brctl_hairpin", br, port, "hairpin_mode", on ? 1 : 0, 0, 1);
}

int br_set_path_cost(std::string_view br, std::string_view port, int cost)
{
    // The range starts at 1, so a cost of 0 is refused, not taken as a default.
    return port_value("brctl_setpathcost", br, port, "path_cost", cost, BR_COST_MIN, BR_COST_MAX);
}

int br_set_port_stp(std::string_view br, std::string_view port, int on)
{
    // Both names are checked before they become arguments of a command.
    if (!checked_name(br, "mstpctl") || !checked_name(port, "mstpctl"))
        return -1;
    return eval_va("mstpctl", "setportbpdufilter", br, port, on ? "no" : "yes");
}
