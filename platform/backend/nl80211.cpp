// Generic netlink requests to nl80211 (libnl-genl).
#include "platform/backend/nl80211_internal.h"

#include <memory>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

namespace {

// Deleter for unique_ptr, so that the early returns of dump() free the socket too.
struct SockFree {
    void operator()(nl_sock *s) const { nl_socket_free(s); }
};
struct MsgFree {
    void operator()(nl_msg *m) const { nlmsg_free(m); }
};

using Fn = std::function<void(nlattr **tb)>;

// Runs once per valid reply; `arg` is the address of dump()'s `fn`. The entries of `tb` point into
// the message, so a caller must copy what it keeps before returning. Attributes the reply lacks
// are null.
int on_valid(nl_msg *msg, void *arg)
{
    nlattr *tb[NL80211_ATTR_MAX + 1];
    auto *gnlh = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
    if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr) < 0)
        return NL_SKIP;
    (*static_cast<const Fn *>(arg))(tb);
    return NL_SKIP;
}

} // namespace

namespace nl80211 {

bool dump(std::uint8_t cmd, const std::function<bool(nl_msg *)> &add, const std::function<void(nlattr **tb)> &fn)
{
    std::unique_ptr<nl_sock, SockFree> sk(nl_socket_alloc());
    if (!sk || genl_connect(sk.get()) < 0)
        return false;
    int family = genl_ctrl_resolve(sk.get(), "nl80211");
    if (family < 0)
        return false; // no wireless in this kernel
    std::unique_ptr<nl_msg, MsgFree> msg(nlmsg_alloc());
    if (!msg || !genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, cmd, 0) || !add(msg.get()))
        return false;
    // The cast only drops const for the void pointer, as on_valid() restores it. Passing the
    // address of `fn` works because the callback runs inside nl_recvmsgs_default(), before this
    // function returns.
    if (nl_socket_modify_cb(sk.get(), NL_CB_VALID, NL_CB_CUSTOM, on_valid, const_cast<Fn *>(&fn)) < 0)
        return false;
    if (nl_send_auto(sk.get(), msg.get()) < 0)
        return false;
    return nl_recvmsgs_default(sk.get()) >= 0;
}

} // namespace nl80211
