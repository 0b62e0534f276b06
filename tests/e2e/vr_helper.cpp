// The small programs the virtual router needs around it, built into the
// test program: started as `test_e2e --vr-helper MODE ...`, a constructor
// runs MODE and exits before the test runner starts. scripts/virtual-router
// uses them; nothing of the product is in here.
//
//   init                   pid 1 of the router's pid namespace: reaps every
//                          orphan, as init does on the board; ends on SIGTERM
//   serve PORT             TCP and UDP echo on PORT, IPv4 and IPv6; each
//                          reply is "<sender's address> <text>", so the
//                          caller sees whose address arrived (NAT or not)
//   tcp ADDR PORT TEXT     one exchange with an echo service (ADDR IPv4 or
//   udp ADDR PORT TEXT     IPv6); prints the reply; exit 1 when there is
//                          none within 2 s
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int reply_wait_ms = 2000;

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "vr-helper: %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

void on_signal(int) {}

[[noreturn]] void run_init()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT})
        sigaddset(&set, s);
    // pid 1 of a namespace gets only the signals it has a handler for.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int s : {SIGCHLD, SIGTERM, SIGINT})
        ::sigaction(s, &sa, nullptr);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        int sig = ::sigwaitinfo(&set, nullptr);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (sig == SIGTERM || sig == SIGINT)
            std::_Exit(0);
    }
}

std::string peer_text(const sockaddr_storage &a)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(a);
        ::inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
    } else {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(a).sin_addr, buf, sizeof buf);
    }
    return buf;
}

// A socket bound to PORT on every address of the family; -1 when IPv6 is
// not there (IPv4 must be).
int bound_socket(int family, int type, int port)
{
    int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (family == AF_INET6)
            return -1;
        die("socket");
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
        // IPv6 only: IPv4 has a socket of its own, so its senders show as IPv4.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        a6.sin6_addr = in6addr_any;
        len = sizeof a6;
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(a);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(port));
        a4.sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof a4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        if (family == AF_INET6) {
            ::close(fd);
            return -1;
        }
        die("bind");
    }
    return fd;
}

void answer_tcp(int listener)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    Fd c(::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC));
    if (c.fd < 0)
        return;
    pollfd p{c.fd, POLLIN, 0};
    char buf[512];
    ssize_t n = ::poll(&p, 1, reply_wait_ms) == 1 ? ::read(c.fd, buf, sizeof buf) : 0;
    std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string reply = peer_text(peer) + " " + text + "\n";
    (void)!::write(c.fd, reply.data(), reply.size());
}

void answer_udp(int fd)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    char buf[512];
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
    if (n < 0)
        return;
    std::string reply = peer_text(peer) + " " + std::string(buf, static_cast<std::size_t>(n));
    ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&peer), len);
}

[[noreturn]] void run_serve(int port)
{
    Fd tcp(bound_socket(AF_INET, SOCK_STREAM, port));
    Fd udp(bound_socket(AF_INET, SOCK_DGRAM, port));
    Fd tcp6(bound_socket(AF_INET6, SOCK_STREAM, port));
    Fd udp6(bound_socket(AF_INET6, SOCK_DGRAM, port));
    // A descriptor of -1 is ignored by poll.
    pollfd p[4] = {{tcp.fd, POLLIN, 0}, {udp.fd, POLLIN, 0}, {tcp6.fd, POLLIN, 0}, {udp6.fd, POLLIN, 0}};
    for (;;) {
        if (::poll(p, 4, -1) < 0 && errno != EINTR)
            die("poll");
        for (int i = 0; i < 4; ++i)
            if (p[i].revents & POLLIN)
                (i % 2 == 0 ? answer_tcp : answer_udp)(p[i].fd);
    }
}

struct Address {
    sockaddr_storage sa{};
    socklen_t len = 0;
};

std::optional<Address> address(const char *addr, const char *port)
{
    char *end = nullptr;
    long p = std::strtol(port, &end, 10);
    if (*end || p <= 0 || p > 65535)
        return std::nullopt;
    Address a;
    auto &a4 = reinterpret_cast<sockaddr_in &>(a.sa);
    auto &a6 = reinterpret_cast<sockaddr_in6 &>(a.sa);
    if (::inet_pton(AF_INET, addr, &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(p));
        a.len = sizeof a4;
    } else if (::inet_pton(AF_INET6, addr, &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(p));
        a.len = sizeof a6;
    } else {
        return std::nullopt;
    }
    return a;
}

bool wait_for(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, reply_wait_ms) == 1 && (p.revents & events);
}

// The reply text, "" when none came.
std::string exchange(bool stream, const Address &to, const std::string &text)
{
    Fd s(::socket(to.sa.ss_family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0)
        die("socket");
    if (::connect(s.fd, reinterpret_cast<const sockaddr *>(&to.sa), to.len) != 0) {
        if (errno != EINPROGRESS || !wait_for(s.fd, POLLOUT))
            return "";
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err)
            return "";
    }
    std::string msg = stream ? text + "\n" : text;
    if (::send(s.fd, msg.data(), msg.size(), MSG_NOSIGNAL) < 0)
        return "";
    std::string reply;
    char buf[512];
    while (wait_for(s.fd, POLLIN)) {
        ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
        if (!stream || reply.find('\n') != std::string::npos)
            break;
    }
    while (!reply.empty() && reply.back() == '\n')
        reply.pop_back();
    return reply;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: --vr-helper init | serve PORT | tcp|udp ADDR PORT TEXT\n");
    std::_Exit(2);
}

// glibc hands constructors the program's arguments.
__attribute__((constructor)) void vr_helper(int argc, char **argv, char **)
{
    if (argc < 3 || std::strcmp(argv[1], "--vr-helper") != 0)
        return;
    std::string mode = argv[2];
    if (mode == "init")
        run_init();
    if (mode == "serve" && argc == 4)
        run_serve(std::atoi(argv[3]));
    if ((mode == "tcp" || mode == "udp") && argc == 6) {
        auto to = address(argv[3], argv[4]);
        if (!to)
            usage();
        std::string reply = exchange(mode == "tcp", *to, argv[5]);
        if (reply.empty())
            std::_Exit(1);
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
    usage();
}

} // namespace
