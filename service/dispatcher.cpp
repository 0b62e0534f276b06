// service <name> start|stop|restart|main args... [-f]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"
#include "service/service_table.h"

void service_noop() {}

namespace {

// Set afresh by every service_dispatch call from its fourth word, so one call's -f does not carry
// over to the next.
bool force_flag = false;

// Lines the tags up at column 32 with tab stops of 8. The name starts at column 8, so 15
// characters end at 23 and need two tabs, 16 end at 24 and need one, and 7 end at 15 and need
// three.
void print_entry(const char *name, const char *tag)
{
    std::size_t len = std::strlen(name);
    if (len > 15)
        std::printf("\t%s\t%s\n", name, tag);
    else if (len >= 8)
        std::printf("\t%s\t\t%s\n", name, tag);
    else
        std::printf("\t%s\t\t\t%s\n", name, tag);
}

int usage(std::span<const ServiceEntry> table, const char *progname)
{
    std::printf("%s servicename start|stop|restart|main args... [-f]\n", progname);
    std::printf("options:\n");
    std::printf("-f : force start of service, no matter if neccessary\n");
    std::printf("List of services:\n");
    for (const ServiceEntry &e : table) {
        if (!e.start && !e.stop)
            continue;
        // The longest text, start, stop and emulated restart together, is 36 characters, so the
        // unchecked strcat calls fit. A new tag has to keep within the 128.
        char tag[128] = {};
        if (e.start)
            std::strcat(tag, "[start] ");
        if (e.stop)
            std::strcat(tag, "[stop] ");
        if (e.restart)
            std::strcat(tag, "[restart] (native) ");
        else if (e.start && e.stop)
            std::strcat(tag, "[restart] (emulated) ");
        print_entry(e.name, tag);
    }
    std::printf("\nList of main routines:\n");
    for (const ServiceEntry &e : table)
        if (e.main)
            print_entry(e.name, "[main]");
    std::fflush(stdout);
    return -1;
}

// Runs the start routine only when a watched setting changed since the last
// start, the service's process is gone, or the caller forced it.
void start_decision(const ServiceEntry &e)
{
    nx_debug(2, "call start for %s\n", e.name);
    // Without a deps routine there is nothing to compare, so the start is unconditional and -f
    // makes no difference.
    if (!e.deps) {
        e.start();
        return;
    }
    const char *list = e.deps();
    nx_debug(2, "%s_deps exists, check nvram params %s\n", e.name, list);
    bool changed = nvram_states(list) != 0;
    if (!changed && e.proc) {
        nx_debug(2, "%s_proc exists, check process\n", e.name);
        // Zero and negative results both count as no process.
        if (pidof(e.proc()) < 1) {
            nx_debug(2, "process died or is not existing, trigger restart\n");
            changed = true;
        }
    }
    if (changed || force_flag) {
        e.start();
        // Record the values as the start routine left them.
        nvram_states(list);
    }
}

char **main_vector(const char *name, int argc, char **argv)
{
    // Room for as many entries as the command line had words; every entry
    // after the last argument stays null. Lives until the process exits.
    auto **vec = static_cast<char **>(nx_malloc(sizeof(char *) * static_cast<std::size_t>(argc)));
    if (!vec)
        return nullptr;
    std::memset(vec, 0, sizeof(char *) * static_cast<std::size_t>(argc));
    // Kept reachable: main routines may hold on to the vector's texts.
    static auto *kept = new std::vector<char **>;
    kept->push_back(vec);
    // Slot 0 takes the service name, and the words after "main" move down by two: with argc 5,
    // argv[3] and argv[4] become vec[1] and vec[2], while vec[3] and vec[4] stay null.
    vec[0] = const_cast<char *>(name);
    for (int i = 3; i < argc; ++i)
        vec[i - 2] = argv[i];
    return vec;
}

} // namespace

// The start, stop and restart routines return nothing, so 0 means only that the dispatcher
// accepted the request, even when start_decision skipped the start. "main" passes on the routine's
// own result; an unknown service or method gives -1.
int service_dispatch(std::span<const ServiceEntry> table, int argc, char **argv)
{
    airbag_init();
    if (argc < 3)
        return usage(table, argc > 0 ? argv[0] : "service");

    const char *name = argv[1];
    const char *method = argv[2];
    nx_debug(2, "call service for %s\n", name);
    // Only the word right after the method is looked at. For "main" that word is still handed to
    // the routine as an argument.
    force_flag = argc >= 4 && std::strcmp(argv[3], "-f") == 0;
    airbag_setpostinfo(name);

    const ServiceEntry *entry = nullptr;
    for (const ServiceEntry &e : table) {
        if (std::strcmp(e.name, name) == 0) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        nx_debug(2, "function %s_%s not found\n", method, name);
        std::fprintf(stderr, "method %s not found\n", name);
        return -1;
    }
    const ServiceEntry &e = *entry;
    // Each method also needs its routine in the row; a null cell falls through to the "not found"
    // message at the end.
    if (!std::strcmp(method, "start") && e.start) {
        start_decision(e);
        return 0;
    }
    if (!std::strcmp(method, "stop") && e.stop) {
        nx_debug(2, "call stop for %s\n", name);
        e.stop();
        return 0;
    }
    // A native restart routine wins over stop followed by start. The emulated form calls e.start
    // directly, not through start_decision, so unchanged settings do not hold the start back.
    if (!std::strcmp(method, "restart") && (e.restart || (e.start && e.stop))) {
        nx_debug(2, "call restart for %s\n", name);
        if (e.restart) {
            e.restart();
        } else {
            e.stop();
            e.start();
        }
        return 0;
    }
    if (!std::strcmp(method, "main") && e.main) {
        nx_debug(2, "call main for %s\n", name);
        char **vec = main_vector(e.name, argc, argv);
        if (!vec)
            return -1;
        // "service" and "main" drop out of the count while the name stays: argc 4 gives 2, the
        // name and one argument.
        return e.main(argc - 2, vec);
    }
    nx_debug(2, "function %s_%s not found\n", method, name);
    return -1;
}

// Builds the command line a user would have typed, in writable local copies because argv is not
// const. The count is 4 only with force, so the dispatcher never compares the null slot with "-f".
int service_call(std::span<const ServiceEntry> table, const char *name, const char *method, bool force)
{
    char prog[] = "service";
    std::string n = name, m = method;
    char dash_f[] = "-f";
    char *argv[] = {prog, n.data(), m.data(), force ? dash_f : nullptr, nullptr};
    return service_dispatch(table, force ? 4 : 3, argv);
}
