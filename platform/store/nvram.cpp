// The settings store on LMDB.
//
// Working copy: an LMDB environment in "/tmp/nvram/" (RAM), opened lazily
// once per process and again after platform_reset() or fork(). It holds two
// named databases: "settings" (the user's keys) and "states" (the values
// recorded by nvram_states(), never shown, exported or loaded from flash).
// Every operation is one LMDB transaction, so concurrent processes never lose
// an update and never see half of one.
//
// Persistent copy: "/etc/nvram/nvram.mdb", a compact LMDB file written by
// nvram_commit() to a temporary name, synced and renamed over the old one.
// When the working copy is created (first use after boot), its settings are
// loaded from there.
#include "platform/store/nvram.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lmdb.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/store/nvram_internal.h"
#include "platform/backend/hostfs.h"
#include "platform/backend/sandbox.h"
#include "platform/value/shown.h"

namespace {

constexpr const char *work_dir = "/tmp/nvram";
constexpr const char *flash_dir = "/etc/nvram";
constexpr const char *flash_temp = "/etc/nvram/nvram.mdb.tmp";
constexpr std::size_t initial_map = std::size_t{64} << 20;
// Growth stops here; a 32-bit router has little address space to spare.
constexpr std::size_t builtin_map_cap = sizeof(void *) >= 8 ? std::size_t{1} << 30 : std::size_t{256} << 20;

std::size_t map_limit = 0;

// Messages about the store go to standard error only: the logging code reads
// a setting itself, so calling it from here could recurse.
template <class... A> void complain(fmt::format_string<A...> f, A &&...a)
{
    std::string line = "nvram: " + fmt::format(f, std::forward<A>(a)...) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

MDB_val val(std::string_view s) { return MDB_val{s.size(), const_cast<char *>(s.data())}; }
std::string_view view(const MDB_val &v) { return {static_cast<const char *>(v.mv_data), v.mv_size}; }

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Creates the missing directories of a host path, never the sandbox root
// itself (a test that removed its root must not get it back).
bool make_dirs(const std::string &path, mode_t last_mode)
{
    std::size_t first = recording() ? sandbox_root().size() + 1 : 1;
    for (std::size_t pos = first; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), pos == path.size() ? last_mode : 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The working copy lives in /tmp, where others can write: before LMDB opens
// anything there, the directory must be our own and private (one made by
// somebody else is moved aside and made afresh, see hostfs::make_dirs), and
// every file LMDB and the commit use in it must be a plain file of ours. A
// store planted by another user would otherwise hand every setting,
// "rc_startup" included, to whoever made it.
bool hold_work_dir()
{
    if (hostfs::make_dirs(work_dir, 0700) != 0)
        return false;
    hostfs::Fd dir = hostfs::open_path(work_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat ds {};
    if (!dir || ::fstat(dir.get(), &ds) != 0)
        return false;
    if ((ds.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
        return false;
    // LMDB's lock file describes its data file: when either is not ours,
    // both go (with the commit lock), and the store starts from flash.
    constexpr const char *files[] = {"data.mdb", "lock.mdb", "commit.lock"};
    bool foreign = false;
    for (const char *name : files) {
        hostfs::trace_path("write", std::string(work_dir) + "/" + name);
        struct stat st {};
        if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 022) == 0)
            continue;
        complain("{}/{} is not a file of ours (uid {}, mode {:04o}): the working copy is made afresh", work_dir, name,
                 static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        foreign = true;
    }
    for (const char *name : files) {
        if (!foreign)
            break;
        struct stat st {};
        if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (::unlinkat(dir.get(), name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
            return false;
    }
    return true;
}

struct Store {
    MDB_env *env = nullptr;
    MDB_dbi settings = 0;
    MDB_dbi states = 0;
    MDB_txn *rtxn = nullptr; // a reset read transaction, renewed for each read
};

struct Handle {
    unsigned generation = 0;
    bool tried = false;
    bool ok = false;
    Store s;
};
bool forked = false;

void drop_read_txn(Store &s);
void close_store(Handle &h);

// Closed at exit so that this process's reader slots are free at once, but
// never in a forked child that did not open its own environment.
struct Owner : Handle {
    ~Owner()
    {
        if (!forked)
            close_store(*this);
        ok = false; // a use after this finds no store rather than a closed one
        tried = true;
    }
};

Owner handle;

void note_fork() { forked = true; }

void drop_read_txn(Store &s)
{
    if (s.rtxn) {
        mdb_txn_abort(s.rtxn);
        s.rtxn = nullptr;
    }
}

void close_store(Handle &h)
{
    if (h.s.env) {
        drop_read_txn(h.s);
        mdb_env_close(h.s.env);
    }
    h.s = Store{};
}

std::size_t map_cap() { return map_limit ? map_limit : builtin_map_cap; }

// Room for more: doubles the map up to the cap. False when at the cap.
bool grow(Store &s)
{
    drop_read_txn(s);
    int dead = 0;
    mdb_reader_check(s.env, &dead); // readers killed mid-read pin old pages
    MDB_envinfo info{};
    mdb_env_info(s.env, &info);
    if (info.me_mapsize >= map_cap())
        return false;
    std::size_t next = std::min(map_cap(), info.me_mapsize * 2);
    return mdb_env_set_mapsize(s.env, next) == 0;
}

// Another process grew the map: adopt its size.
void adopt_map_size(Store &s)
{
    drop_read_txn(s);
    mdb_env_set_mapsize(s.env, 0);
}

// Runs fn(txn) in a write transaction and commits it; retries after the map
// grew. Returns an LMDB code (0 on success); nothing is stored on failure.
template <class F> int write_txn(Store &s, F &&fn)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        MDB_txn *txn = nullptr;
        int rc = mdb_txn_begin(s.env, nullptr, 0, &txn);
        if (rc == MDB_MAP_RESIZED) {
            adopt_map_size(s);
            continue;
        }
        if (rc != 0)
            return rc;
        rc = fn(txn);
        if (rc == 0)
            rc = mdb_txn_commit(txn);
        else
            mdb_txn_abort(txn);
        if (rc == MDB_MAP_FULL && grow(s))
            continue;
        return rc;
    }
    return MDB_MAP_FULL;
}

const char *write_error(int rc)
{
    if (rc == MDB_MAP_FULL)
        return "the settings store is full";
    return mdb_strerror(rc);
}

// A read transaction for the duration of one call.
class ReadTxn {
  public:
    explicit ReadTxn(Store &s) : s_(s)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            int rc;
            if (s_.rtxn) {
                rc = mdb_txn_renew(s_.rtxn);
                if (rc != 0)
                    drop_read_txn(s_);
            } else {
                rc = mdb_txn_begin(s_.env, nullptr, MDB_RDONLY, &s_.rtxn);
                if (rc != 0)
                    s_.rtxn = nullptr;
            }
            if (rc == 0) {
                txn_ = s_.rtxn;
                return;
            }
            if (rc == MDB_READERS_FULL) {
                int dead = 0;
                if (mdb_reader_check(s_.env, &dead) == 0 && dead > 0)
                    continue; // slots of processes that died without closing
            }
            if (rc != MDB_MAP_RESIZED) {
                complain("cannot read the settings store: {}", mdb_strerror(rc));
                return;
            }
            adopt_map_size(s_);
        }
    }
    ~ReadTxn()
    {
        if (txn_)
            mdb_txn_reset(txn_);
    }
    ReadTxn(const ReadTxn &) = delete;
    ReadTxn &operator=(const ReadTxn &) = delete;
    MDB_txn *get() const { return txn_; }
    explicit operator bool() const { return txn_ != nullptr; }

  private:
    Store &s_;
    MDB_txn *txn_ = nullptr;
};

std::optional<std::string_view> lookup(MDB_txn *txn, MDB_dbi dbi, std::string_view key)
{
    if (key.empty() || key.size() > nvram_max_key)
        return std::nullopt;
    MDB_val k = val(key), v{};
    if (mdb_get(txn, dbi, &k, &v) != 0)
        return std::nullopt;
    return view(v);
}

// Copies the settings of the persistent copy into a fresh working copy.
// Recorded states are left behind: they describe processes of the previous
// boot.
int load_flash(MDB_txn *txn, MDB_dbi settings)
{
    std::string path = host_path(nvram_flash_path);
    if (::access(path.c_str(), F_OK) != 0)
        return 0;
    MDB_env *fenv = nullptr;
    if (mdb_env_create(&fenv) != 0)
        return 0;
    mdb_env_set_maxdbs(fenv, 4);
    // The file is only ever replaced by rename, never changed in place, so it
    // needs no lock file.
    int rc = mdb_env_open(fenv, path.c_str(), MDB_RDONLY | MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS, 0600);
    MDB_txn *ftxn = nullptr;
    if (rc == 0)
        rc = mdb_txn_begin(fenv, nullptr, MDB_RDONLY, &ftxn);
    if (rc != 0) {
        complain("cannot load the saved settings from {}: {}; starting with an empty store", path,
                 mdb_strerror(rc));
        mdb_env_close(fenv);
        return 0;
    }
    MDB_dbi fdbi = 0;
    int out = 0;
    if (mdb_dbi_open(ftxn, "settings", 0, &fdbi) == 0) {
        MDB_cursor *cur = nullptr;
        if (mdb_cursor_open(ftxn, fdbi, &cur) == 0) {
            MDB_val k{}, v{};
            for (int r = mdb_cursor_get(cur, &k, &v, MDB_FIRST); r == 0 && out == 0;
                 r = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
                if (!nvram_key_problem(view(k)))
                    out = mdb_put(txn, settings, &k, &v, 0);
            mdb_cursor_close(cur);
        }
    }
    mdb_txn_abort(ftxn);
    mdb_env_close(fenv);
    return out;
}

bool open_store(Store &s)
{
    static bool atfork_registered = false;
    if (!atfork_registered) {
        // A child must not use its parent's environment (LMDB forbids it); it
        // opens its own on first use.
        pthread_atfork(nullptr, nullptr, note_fork);
        atfork_registered = true;
    }
    std::string dir = host_path(work_dir);
    if (!hold_work_dir()) {
        complain("cannot create {}: {}", dir, std::strerror(errno));
        return false;
    }
    int rc = mdb_env_create(&s.env);
    if (rc == 0) {
        mdb_env_set_maxdbs(s.env, 4);
        // One slot per process reading at the moment; a router may run a few
        // hundred short-lived processes at once during boot.
        mdb_env_set_maxreaders(s.env, 1022);
        mdb_env_set_mapsize(s.env, std::min(initial_map, map_cap()));
        // The working copy is in RAM: syncing buys nothing, while every
        // transaction stays atomic for the processes sharing it.
        rc = mdb_env_open(s.env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS, 0600);
    }
    if (rc != 0) {
        complain("cannot open the settings store in {}: {}", dir, mdb_strerror(rc));
        if (s.env)
            mdb_env_close(s.env);
        s = Store{};
        return false;
    }
    int dead = 0;
    mdb_reader_check(s.env, &dead);

    // Usual case: both databases exist; opening them needs no write lock.
    MDB_txn *txn = nullptr;
    rc = mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &txn);
    if (rc == MDB_MAP_RESIZED) {
        mdb_env_set_mapsize(s.env, 0);
        rc = mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &txn);
    }
    if (rc == 0) {
        if (mdb_dbi_open(txn, "settings", 0, &s.settings) == 0 && mdb_dbi_open(txn, "states", 0, &s.states) == 0) {
            // Committing makes the handles last beyond the transaction.
            if (mdb_txn_commit(txn) == 0)
                return true;
        } else {
            mdb_txn_abort(txn);
        }
    }
    // A new working copy: the first process to get here creates the
    // databases and loads the saved settings; the others find them made.
    rc = write_txn(s, [&](MDB_txn *w) {
        MDB_dbi settings = 0;
        int r = mdb_dbi_open(w, "settings", 0, &settings);
        if (r == MDB_NOTFOUND) {
            r = mdb_dbi_open(w, "settings", MDB_CREATE, &settings);
            if (r == 0)
                r = load_flash(w, settings);
        }
        if (r == 0)
            r = mdb_dbi_open(w, "states", MDB_CREATE, &s.states);
        s.settings = settings;
        return r;
    });
    if (rc != 0) {
        complain("cannot set up the settings store in {}: {}", dir, mdb_strerror(rc));
        mdb_env_close(s.env);
        s = Store{};
        return false;
    }
    return true;
}

Store *store()
{
    if (forked) {
        // Leave the parent's environment alone: closing it here would release
        // reader slots that belong to the parent.
        static_cast<Handle &>(handle) = Handle{};
        forked = false;
    }
    unsigned gen = platform_generation();
    if (!handle.tried || handle.generation != gen) {
        close_store(handle);
        handle.generation = gen;
        handle.tried = true;
        handle.ok = open_store(handle.s);
    }
    return handle.ok ? &handle.s : nullptr;
}

bool valid_for_write(std::string_view key)
{
    if (const char *bad = nvram_key_problem(key)) {
        complain("refusing key {}: {}", shown(key), bad);
        return false;
    }
    return true;
}

std::string vformat(const char *f, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, f, ap);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), f, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

// atoi() without its undefined behaviour: leading blanks, an optional sign,
// then digits; out-of-range values clamp to INT_MIN/INT_MAX.
int parse_int(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (neg)
        return static_cast<int>(-v);
    return static_cast<int>(std::min<long long>(v, INT_MAX));
}

// Recorded states: "S" and the value for a set key, "U" for an unset one.
std::string state_text(const std::optional<std::string_view> &v)
{
    return v ? "S" + std::string(*v) : std::string("U");
}

std::vector<std::string_view> state_keys(std::string_view list)
{
    std::vector<std::string_view> keys;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n'))
            ++i;
        std::size_t j = i;
        while (j < list.size() && list[j] != ' ' && list[j] != '\t' && list[j] != '\n')
            ++j;
        std::string_view k = list.substr(i, j - i);
        // A key the store cannot hold is never set and cannot be recorded.
        if (!k.empty() && k.size() <= nvram_max_key)
            keys.push_back(k);
        i = j;
    }
    return keys;
}

int states_of(const std::vector<std::string_view> &keys)
{
    if (keys.empty())
        return 0;
    Store *s = store();
    if (!s)
        return 1; // nothing can be compared: let the caller act
    bool changed = false;
    {
        ReadTxn r(*s);
        if (!r)
            return 1;
        for (std::string_view k : keys) {
            auto rec = lookup(r.get(), s->states, k);
            if (!rec || *rec != state_text(lookup(r.get(), s->settings, k))) {
                changed = true;
                break;
            }
        }
    }
    if (!changed)
        return 0;
    int rc = write_txn(*s, [&](MDB_txn *w) {
        for (std::string_view k : keys) {
            std::string text = state_text(lookup(w, s->settings, k));
            MDB_val kv = val(k), vv = val(text);
            if (int r = mdb_put(w, s->states, &kv, &vv, 0))
                return r;
        }
        return 0;
    });
    if (rc != 0)
        complain("cannot record the state of {}: {}", shown(keys.front()), write_error(rc));
    return 1;
}

int set_value(std::string_view key, std::string_view value)
{
    if (!valid_for_write(key))
        return -1;
    if (value.find('\0') != std::string_view::npos) {
        complain("refusing the value of {}: it holds a NUL byte", shown(key));
        return -1;
    }
    Store *s = store();
    if (!s) {
        complain("cannot set {}: the settings store is not available", shown(key));
        return -1;
    }
    int rc = write_txn(*s, [&](MDB_txn *w) {
        MDB_val k = val(key), v = val(value);
        return mdb_put(w, s->settings, &k, &v, 0);
    });
    if (rc != 0) {
        complain("cannot set {} ({} bytes): {}; the old value is kept", shown(key), value.size(),
                 write_error(rc));
        return -1;
    }
    return 0;
}

UniqueFd commit_lock(bool wait)
{
    std::string path = host_path(nvram_commit_lock_path);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        complain("cannot open {}: {}", path, std::strerror(errno));
        return fd;
    }
    int r;
    while ((r = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        if (wait)
            complain("cannot lock {}: {}", path, std::strerror(errno));
        fd.reset();
    }
    return fd;
}

// With the commit lock held: a compact snapshot to a temporary file, synced,
// renamed over the persistent copy, and the directory synced, so that a power
// cut leaves either the old file or the new one.
int write_flash(Store &s)
{
    std::string dir = host_path(flash_dir);
    std::string temp = host_path(flash_temp);
    std::string final_path = host_path(nvram_flash_path);
    if (!make_dirs(dir, 0755)) {
        complain("cannot commit: cannot create {}: {}", dir, std::strerror(errno));
        return -1;
    }
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        complain("cannot commit: cannot create {}: {}", temp, std::strerror(errno));
        return -1;
    }
    int rc = mdb_env_copyfd2(s.env, fd.get(), 0);
    const char *failed = nullptr;
    int err = 0;
    if (rc != 0) {
        failed = mdb_strerror(rc);
    } else if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        err = errno;
        failed = "write failed";
    } else if (::rename(temp.c_str(), final_path.c_str()) != 0) {
        err = errno;
        failed = "rename failed";
    }
    if (failed) {
        complain("cannot commit to {}: {}{}{}", final_path, failed, err ? ": " : "", err ? std::strerror(err) : "");
        fd.reset();
        ::unlink(temp.c_str());
        return -1;
    }
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd && ::fsync(dfd.get()) != 0) {
        complain("cannot sync {}: {}", dir, std::strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

// ---- reading -------------------------------------------------------------------

std::optional<std::string> nvram_get(std::string_view key)
{
    Store *s = store();
    if (!s)
        return std::nullopt;
    ReadTxn r(*s);
    if (!r)
        return std::nullopt;
    auto v = lookup(r.get(), s->settings, key);
    if (!v)
        return std::nullopt;
    return std::string(*v);
}

std::string nvram_safe_get(std::string_view key) { return nvram_get(key).value_or(std::string()); }

int nvram_geti(std::string_view key) { return parse_int(nvram_safe_get(key)); }

int nvram_match(std::string_view key, std::string_view text) { return nvram_safe_get(key) == text; }
int nvram_invmatch(std::string_view key, std::string_view text) { return !nvram_match(key, text); }
int nvram_matchi(std::string_view key, int n) { return nvram_geti(key) == n; }
int nvram_invmatchi(std::string_view key, int n) { return !nvram_matchi(key, n); }

std::string nvram_nget(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string key = vformat(fmt, ap);
    va_end(ap);
    return nvram_safe_get(key);
}

int nvram_ngeti(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string key = vformat(fmt, ap);
    va_end(ap);
    return nvram_geti(key);
}

int nvram_nmatch(const char *text, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string key = vformat(fmt, ap);
    va_end(ap);
    return nvram_match(key, text ? text : "");
}

int nvram_exists(std::string_view key) { return nvram_get(key).has_value(); }
int nvram_empty(std::string_view key) { return nvram_safe_get(key).empty(); }

int nvhas(std::string_view key, std::string_view word)
{
    if (word.empty())
        return 0;
    std::string v = nvram_safe_get(key);
    std::string_view rest = v;
    while (!rest.empty()) {
        std::size_t sp = rest.find(' ');
        if (rest.substr(0, sp) == word)
            return 1;
        if (sp == std::string_view::npos)
            break;
        rest.remove_prefix(sp + 1);
    }
    return 0;
}

std::string nvram_prefix_get(std::string_view name, std::string_view prefix)
{
    std::string key(prefix);
    key += '_';
    key += name;
    return nvram_safe_get(key);
}

// ---- writing -------------------------------------------------------------------

int nvram_set(std::string_view key, std::string_view value) { return set_value(key, value); }
int nvram_seti(std::string_view key, int n) { return set_value(key, std::to_string(n)); }

int nvram_nset(const char *value, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string key = vformat(fmt, ap);
    va_end(ap);
    return set_value(key, value ? value : "");
}

int nvram_nseti(int n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string key = vformat(fmt, ap);
    va_end(ap);
    return set_value(key, std::to_string(n));
}

int nvram_unset(std::string_view key)
{
    if (!valid_for_write(key))
        return -1;
    Store *s = store();
    if (!s) {
        complain("cannot unset {}: the settings store is not available", shown(key));
        return -1;
    }
    int rc = write_txn(*s, [&](MDB_txn *w) {
        MDB_val k = val(key);
        int r = mdb_del(w, s->settings, &k, nullptr);
        return r == MDB_NOTFOUND ? 0 : r;
    });
    if (rc != 0) {
        complain("cannot unset {}: {}", shown(key), write_error(rc));
        return -1;
    }
    return 0;
}

int nvram_safe_unset(std::string_view key)
{
    if (!nvram_exists(key))
        return 0;
    return nvram_unset(key);
}

int nvram_set_many(const NvramPairs &pairs)
{
    for (const auto &[k, v] : pairs) {
        if (!valid_for_write(k))
            return -1;
        if (v.find('\0') != std::string::npos) {
            complain("refusing the value of {}: it holds a NUL byte", shown(k));
            return -1;
        }
    }
    Store *s = store();
    if (!s) {
        complain("cannot store settings: the settings store is not available");
        return -1;
    }
    int rc = write_txn(*s, [&](MDB_txn *w) {
        for (const auto &[k, v] : pairs) {
            MDB_val kv = val(k), vv = val(v);
            if (int r = mdb_put(w, s->settings, &kv, &vv, 0))
                return r;
        }
        return 0;
    });
    if (rc != 0) {
        complain("cannot store {} settings: {}; nothing was changed", pairs.size(), write_error(rc));
        return -1;
    }
    return 0;
}

// ---- defaults at the point of use ----------------------------------------------

std::string nvram_default_get(std::string_view key, std::string_view def)
{
    if (auto v = nvram_get(key))
        return *v;
    if (!valid_for_write(key))
        return std::string(def);
    Store *s = store();
    if (!s)
        return std::string(def);
    // Check and store in one transaction, so that a value another process
    // sets meanwhile is never overwritten by the default.
    std::string result(def);
    int rc = write_txn(*s, [&](MDB_txn *w) {
        MDB_val k = val(key), v = val(def);
        int r = mdb_put(w, s->settings, &k, &v, MDB_NOOVERWRITE);
        if (r == MDB_KEYEXIST) {
            result.assign(view(v)); // LMDB hands back the existing value
            return 0;
        }
        return r;
    });
    if (rc != 0)
        complain("cannot store the default of {}: {}", shown(key), write_error(rc));
    return result;
}

int nvram_default_geti(std::string_view key, int def)
{
    return parse_int(nvram_default_get(key, std::to_string(def)));
}

int nvram_default_match(std::string_view key, std::string_view text, std::string_view def)
{
    auto v = nvram_get(key);
    return v ? *v == text : def == text;
}

int nvram_default_matchi(std::string_view key, int n, int def)
{
    auto v = nvram_get(key);
    return (v ? parse_int(*v) : def) == n;
}

// ---- recorded states ---------------------------------------------------------------

int nvram_states(std::string_view list) { return states_of(state_keys(list)); }

int nvram_state_change(std::string_view key)
{
    if (key.empty() || key.size() > nvram_max_key)
        return 0;
    return states_of({key});
}

int nvram_delstates(std::string_view list)
{
    auto keys = state_keys(list);
    if (keys.empty())
        return 0;
    Store *s = store();
    if (!s)
        return -1;
    int rc = write_txn(*s, [&](MDB_txn *w) {
        for (std::string_view k : keys) {
            MDB_val kv = val(k);
            int r = mdb_del(w, s->states, &kv, nullptr);
            if (r != 0 && r != MDB_NOTFOUND)
                return r;
        }
        return 0;
    });
    if (rc != 0) {
        complain("cannot forget the state of {}: {}", shown(keys.front()), write_error(rc));
        return -1;
    }
    return 0;
}

// ---- whole store -------------------------------------------------------------------

int nvram_commit()
{
    Store *s = store();
    if (!s) {
        complain("cannot commit: the settings store is not available");
        return -1;
    }
    UniqueFd lock = commit_lock(true);
    if (!lock)
        return -1;
    return write_flash(*s);
}

int nvram_async_commit()
{
    Store *s = store();
    if (!s) {
        complain("cannot commit: the settings store is not available");
        return -1;
    }
    // Taken here when free, so that the lock is already held (by the child,
    // which shares it) when this returns: whoever takes it next waits for
    // this commit. When another commit runs, the child waits its turn; the
    // snapshot is taken after that, so nothing set before this call is lost.
    UniqueFd lock = commit_lock(false);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        lock.reset();
        return nvram_commit();
    }
    if (pid == 0) {
        // Detach from the caller through a second fork, so that no zombie is
        // left behind and the caller never waits.
        pid_t grandchild = ::fork();
        if (grandchild > 0)
            ::_exit(0);
        if (!lock)
            lock = commit_lock(true);
        Store *cs = store();
        int rc = (lock && cs) ? write_flash(*cs) : -1;
        ::_exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

int nvram_clear()
{
    Store *s = store();
    if (!s) {
        complain("cannot clear: the settings store is not available");
        return -1;
    }
    int rc = write_txn(*s, [&](MDB_txn *w) { return mdb_drop(w, s->settings, 0); });
    if (rc != 0) {
        complain("cannot clear the settings store: {}", write_error(rc));
        return -1;
    }
    return 0;
}

namespace {

template <class F> void for_each_pair(F &&fn)
{
    Store *s = store();
    if (!s)
        return;
    ReadTxn r(*s);
    if (!r)
        return;
    MDB_cursor *cur = nullptr;
    if (mdb_cursor_open(r.get(), s->settings, &cur) != 0)
        return;
    MDB_val k{}, v{};
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
        if (!fn(view(k), view(v)))
            break;
    mdb_cursor_close(cur);
}

} // namespace

std::vector<std::pair<std::string, std::string>> nvram_getall_pairs()
{
    std::vector<std::pair<std::string, std::string>> out;
    for_each_pair([&](std::string_view k, std::string_view v) {
        out.emplace_back(k, v);
        return true;
    });
    return out;
}

std::string nvram_show_text(bool escaped)
{
    std::string out;
    for_each_pair([&](std::string_view k, std::string_view v) {
        if (escaped) {
            out += nvram_escape(k, true);
            out += '=';
            out += nvram_escape(v);
        } else {
            out.append(k);
            out += '=';
            out.append(v);
        }
        out += '\n';
        return true;
    });
    return out;
}

std::size_t nvram_size()
{
    std::size_t n = 1; // the empty text after the last pair
    for_each_pair([&](std::string_view k, std::string_view v) {
        n += k.size() + 1 + v.size() + 1;
        return true;
    });
    return n;
}

int nvram_getall(char *buf, std::size_t size)
{
    if (!buf || size == 0)
        return -1;
    std::size_t used = 0;
    bool whole = true;
    // Whole pairs only; the store may have grown since nvram_size().
    for_each_pair([&](std::string_view k, std::string_view v) {
        std::size_t need = k.size() + 1 + v.size() + 1;
        if (used + need + 1 > size) {
            whole = false;
            return false;
        }
        std::memcpy(buf + used, k.data(), k.size());
        used += k.size();
        buf[used++] = '=';
        std::memcpy(buf + used, v.data(), v.size());
        used += v.size();
        buf[used++] = '\0';
        return true;
    });
    buf[used] = '\0';
    return whole ? 0 : -1;
}

void nvram_set_map_limit(std::size_t bytes) { map_limit = bytes; }
