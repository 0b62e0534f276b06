#pragma once
// What the whole-process benchmarks share: programs run in a recording
// sandbox (nothing on the host is touched), sandboxes on a RAM file system.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

// Runs args[0] with SERVICE_SANDBOX=sandbox and waits; `argv0` is the name it
// is started under (the service-runner commands are `service` by another
// name). Output goes to /dev/null. Returns the exit status, -1 for a signal.
inline int run(const std::vector<std::string> &args, const std::string &sandbox, const std::string &argv0 = "")
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!argv0.empty())
        argv[0] = const_cast<char *>(argv0.c_str());
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 16) != "SERVICE_SANDBOX=")
            env_text.emplace_back(*e);
    env_text.push_back("SERVICE_SANDBOX=" + sandbox);
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The programs' own output must not mix with the benchmark's report.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// /dev/shm unless $TMPDIR says otherwise: a router's /tmp is in RAM, and on
// a disk file system the fsyncs of the store and the writer measure the disk.
inline std::string ram_dir()
{
    if (const char *t = std::getenv("TMPDIR"); t && *t)
        return t;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

inline void put(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        std::abort();
}

inline std::string make_root(const char *name)
{
    std::string tmpl = ram_dir() + "/svc-bench-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    std::filesystem::create_directories(tmpl + "/.sandbox");
    return tmpl;
}

} // namespace bench
