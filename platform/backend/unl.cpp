// Generic netlink helpers: a libnl-genl socket live, recorded replies when
// recording, built replies in tests.
#include "platform/backend/unl.h"

#include <cstring>
#include <fmt/format.h>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include "platform/backend/fs.h"
#include "platform/backend/sandbox.h"

namespace {

using Reply = std::function<int(nl_msg *)>;

// Bridges libnl's C callback to a Reply: arg is the address that SocketTransport::request
// registered, and a non-zero answer becomes NL_STOP, which ends the receive loop.
int on_valid(nl_msg *msg, void *arg) { return (*static_cast<const Reply *>(arg))(msg) ? NL_STOP : NL_OK; }

// Owns one libnl socket. resolve() is what connects it, so it has to succeed before request() is
// used; a failed allocation leaves sk_ null, which both methods turn into -1.
class SocketTransport final : public UnlTransport {
  public:
    SocketTransport() : sk_(nl_socket_alloc()) {}
    ~SocketTransport() override
    {
        if (sk_)
            nl_socket_free(sk_);
    }
    int resolve(std::string_view family) override
    {
        if (!sk_ || genl_connect(sk_) < 0)
            return -1;
        return genl_ctrl_resolve(sk_, std::string(family).c_str());
    }
    int request(nl_msg *msg, const Reply &reply) override
    {
        // libnl stores a plain void pointer, hence the cast; on_valid still reads it as const. The
        // reply object has to live only for this call, since the messages are received below.
        if (!sk_ || nl_socket_modify_cb(sk_, NL_CB_VALID, NL_CB_CUSTOM, on_valid, const_cast<Reply *>(&reply)) < 0)
            return -1;
        // Fills in the port and sequence number that unl_genl_msg left automatic.
        if (nl_send_auto(sk_, msg) < 0)
            return -1;
        return nl_recvmsgs_default(sk_) < 0 ? -1 : 0;
    }

  private:
    nl_sock *sk_;
};

class ReplayTransport final : public UnlTransport {
  public:
    ReplayTransport(std::function<std::optional<std::string>(std::uint8_t)> replies, int id)
        : replies_(std::move(replies)), id_(id)
    {
    }
    int resolve(std::string_view) override { return id_; }
    int request(nl_msg *msg, const Reply &reply) override
    {
        // The command is read back from the generic netlink header of the request, so msg must
        // already carry one, as those from unl_genl_msg do.
        auto *gh = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
        auto bytes = replies_(gh->cmd);
        if (!bytes)
            return -1;
        std::string_view left = *bytes;
        while (left.size() >= NLMSG_HDRLEN) {
            nlmsghdr h;
            std::memcpy(&h, left.data(), sizeof h); // the file need not be aligned
            // A length below the header size is malformed, and one beyond the remaining bytes
            // means a cut-off message. Either ends the replies, and the request still returns 0.
            if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > left.size())
                break;
            if (h.nlmsg_type == NLMSG_DONE)
                break;
            if (h.nlmsg_type == NLMSG_ERROR)
                return -1;
            nl_msg *m = nlmsg_alloc_size(NLMSG_ALIGN(h.nlmsg_len));
            if (!m)
                return -1;
            // Overwrites the header nlmsg_alloc_size prepared, so the copy carries the recorded
            // type, flags and length.
            std::memcpy(nlmsg_hdr(m), left.data(), h.nlmsg_len);
            // The message is freed right after this call, so a handler must copy whatever it wants
            // to keep.
            int stop = reply(m);
            nlmsg_free(m);
            if (stop)
                break;
            // The last message may lack its padding: with a length of 45 and 45 bytes left, the
            // aligned step of 48 would run past the end, so it is capped.
            left.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(h.nlmsg_len), left.size()));
        }
        return 0;
    }

  private:
    std::function<std::optional<std::string>(std::uint8_t)> replies_;
    int id_;
};

// The name becomes a directory below .sandbox/genl, so a slash, "." or ".." must not pass.
// GENL_NAMSIZ includes the terminating NUL. The cast keeps bytes from 0x80 up from comparing as
// negative.
bool family_name_ok(std::string_view f)
{
    if (f.empty() || f.size() > GENL_NAMSIZ - 1 || f == "." || f == "..")
        return false;
    for (char c : f)
        if (c == '/' || static_cast<unsigned char>(c) <= ' ')
            return false;
    return true;
}

std::unique_ptr<UnlTransport> recorded_transport(std::string family)
{
    // The family is captured by value because the transport keeps this function after the call
    // returns. Command 32 of nl80211 reads /.sandbox/genl/nl80211/32.
    return unl_replay_transport([family](std::uint8_t cmd) -> std::optional<std::string> {
        return read_file(fmt::format("/.sandbox/genl/{}/{}", family, cmd));
    });
}

} // namespace

std::unique_ptr<UnlTransport> unl_backend_transport()
{
    if (recording())
        return nullptr; // per family: see unl_genl_init
    return std::make_unique<SocketTransport>();
}

std::unique_ptr<UnlTransport> unl_replay_transport(std::function<std::optional<std::string>(std::uint8_t)> replies,
                                                   int family_id)
{
    return std::make_unique<ReplayTransport>(std::move(replies), family_id);
}

int unl_genl_init(unl *h, const char *family, std::unique_ptr<UnlTransport> transport)
{
    // Set first, so that after any early return unl_genl_msg refuses to build a request.
    h->family_id = -1;
    h->family_name = family ? family : "";
    if (!family_name_ok(h->family_name))
        return -1;
    if (!transport) {
        if (recording()) {
            if (!is_dir("/.sandbox/genl/" + h->family_name))
                return -1;
            transport = recorded_transport(h->family_name);
        } else {
            transport = unl_backend_transport();
        }
    }
    h->transport = std::move(transport);
    int id = h->transport->resolve(h->family_name);
    if (id < 0) {
        // Without a transport unl_request fails too, so a handle whose family was not found cannot
        // send.
        h->transport.reset();
        return -1;
    }
    h->family_id = id;
    return 0;
}

nl_msg *unl_genl_msg(unl *h, int cmd, bool dump)
{
    // The command field of the generic netlink header is one byte; a larger value would be cut by
    // the cast below.
    if (h->family_id < 0 || cmd < 0 || cmd > 255)
        return nullptr;
    nl_msg *msg = nlmsg_alloc();
    if (!msg)
        return nullptr;
    if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, h->family_id, 0, dump ? NLM_F_DUMP : 0,
                     static_cast<std::uint8_t>(cmd), 0)) {
        nlmsg_free(msg);
        return nullptr;
    }
    return msg;
}

int unl_request(unl *h, nl_msg *msg, int (*handler)(nl_msg *, void *), void *arg)
{
    if (!h->transport || !msg)
        return -1;
    // Only NL_STOP ends the replies; any other handler result, such as NL_SKIP, goes on to the
    // next message.
    return h->transport->request(msg, [&](nl_msg *reply) { return handler(reply, arg) == NL_STOP ? 1 : 0; });
}

void unl_free(unl *h)
{
    // Leaves the handle refusing requests until unl_genl_init is called on it again; the unl
    // object itself stays the caller's.
    h->transport.reset();
    h->family_id = -1;
}
