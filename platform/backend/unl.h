#pragma once
// Generic netlink requests, the small helpers the site survey speaks
// nl80211 with (libnl-genl underneath). The transport is an interface, so
// the same reply handlers run on the live socket, on recorded replies and on
// messages a test or a fuzzer builds.
//
//   unl h;
//   if (unl_genl_init(&h, "nl80211") < 0) ...;
//   nl_msg *msg = unl_genl_msg(&h, NL80211_CMD_GET_SCAN, true);
//   nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
//   unl_request(&h, msg, handler, &state);   // handler once per reply
//   nlmsg_free(msg);
//   unl_free(&h);
//
// Recording backend: no socket. The replies of a request with command C of
// family F are the file ".sandbox/genl/<F>/<C>" under the root (C in
// decimal): netlink messages one after another as the kernel sends them
// (each nlmsghdr's length, padded to 4 bytes). A missing file is a family
// the kernel does not have (unl_genl_init fails when the directory
// ".sandbox/genl/<F>" is missing); a file that ends inside a message ends
// the replies there.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct nl_msg;

class UnlTransport {
  public:
    virtual ~UnlTransport() = default;
    // The family's id; negative when the kernel does not have it.
    virtual int resolve(std::string_view family) = 0;
    // Sends `msg` and calls `reply` for every reply message of it, in order;
    // a reply that returns non-zero (NL_STOP) ends the request. 0 when the
    // request completed, negative otherwise.
    virtual int request(nl_msg *msg, const std::function<int(nl_msg *)> &reply) = 0;
};

// The backend's transport: the live socket, or the recorded replies.
std::unique_ptr<UnlTransport> unl_backend_transport();
// Replays the messages `replies(command)` gives (nothing: the request fails)
// for every request; `family_id` is what resolve() answers.
std::unique_ptr<UnlTransport>
unl_replay_transport(std::function<std::optional<std::string>(std::uint8_t command)> replies, int family_id = 0x20);

struct unl {
    std::unique_ptr<UnlTransport> transport;
    std::string family_name;
    int family_id = -1;
};

// Opens the family on the backend's transport (or on `transport` when one
// is given). 0, or -1 when the family is missing.
int unl_genl_init(unl *h, const char *family, std::unique_ptr<UnlTransport> transport = nullptr);
// A request of `cmd` (with NLM_F_DUMP when `dump`); null on failure. The
// caller frees it with nlmsg_free.
nl_msg *unl_genl_msg(unl *h, int cmd, bool dump);
// Sends the request; `handler(reply, arg)` sees each reply message.
int unl_request(unl *h, nl_msg *msg, int (*handler)(nl_msg *, void *), void *arg);
void unl_free(unl *h);
