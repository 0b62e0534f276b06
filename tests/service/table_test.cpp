// The whole service table against its golden file, and the usage listing of
// the built program against that same file: every service in order, with the
// routines it has, its watched settings and its process.
//
// tests/service/golden/service_table.txt is the one list of the services:
// one row per service, "name | start | deps | proc | stop | main | restart",
// a routine written "yes", "no-op" (it exists and does nothing) or "-"
// (absent), a native restart that is the start routine itself "= start".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "service/service_table.h"
#include "tests/support/golden.h"
#include "tests/support/sandbox_test.h"

namespace {

const char *golden_path = "tests/service/golden/service_table.txt";

std::string routine(void (*fn)())
{
    if (!fn)
        return "-";
    return fn == service_noop ? "no-op" : "yes";
}

std::string text_of(const char *(*fn)())
{
    return fn ? "\"" + std::string(fn()) + "\"" : "-";
}

std::string render_table()
{
    std::string out;
    for (const ServiceEntry &e : service_table()) {
        std::string restart = !e.restart ? "-" : e.restart == e.start ? "= start" : "yes";
        out += std::string(e.name) + " | " + routine(e.start) + " | " + text_of(e.deps) + " | " + text_of(e.proc) +
               " | " + routine(e.stop) + " | " + (e.main ? "yes" : "-") + " | " + restart + "\n";
    }
    return out;
}

struct Row {
    std::string name;
    bool start, stop, main, native_restart;
};

std::vector<Row> golden_rows()
{
    std::ifstream in(std::string(SOURCE_DIR) + "/" + golden_path);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
            f.push_back(line.substr(at, bar - at));
        f.push_back(line.substr(at));
        if (f.size() != 7) {
            ADD_FAILURE() << "not a row of 7 fields: " << line;
            continue;
        }
        rows.push_back({f[0], f[1] != "-", f[4] != "-", f[5] != "-", f[6] != "-"});
    }
    return rows;
}

// The listing's line for one name: the name and its tags, separated by the
// tabs that keep the tags in one column for names up to 15 characters.
std::string listing_line(const std::string &name, const std::string &tags)
{
    std::string tabs = name.size() > 15 ? "\t" : name.size() >= 8 ? "\t\t" : "\t\t\t";
    return "\t" + name + tabs + tags + "\n";
}

TEST(ServiceTable, HoldsEveryServiceInOrderWithItsRoutines)
{
    expect_golden(golden_path, render_table());
}

// What a user sees: `service` without arguments lists the services with a
// start or stop routine in table order, then those with a main routine.
class UsageListing : public SandboxTest {};

TEST_F(UsageListing, ShowsEveryServiceOfTheTable)
{
    std::vector<Row> rows = golden_rows();
    ASSERT_FALSE(rows.empty());
    std::string want = std::string(SERVICE_BIN) + " servicename start|stop|restart|main args... [-f]\n"
                                                  "options:\n"
                                                  "-f : force start of service, no matter if neccessary\n"
                                                  "List of services:\n";
    for (const Row &r : rows) {
        if (!r.start && !r.stop)
            continue;
        std::string tags = std::string(r.start ? "[start] " : "") + (r.stop ? "[stop] " : "");
        if (r.native_restart)
            tags += "[restart] (native) ";
        else if (r.start && r.stop)
            tags += "[restart] (emulated) ";
        want += listing_line(r.name, tags);
    }
    want += "\nList of main routines:\n";
    for (const Row &r : rows)
        if (r.main)
            want += listing_line(r.name, "[main]");

    RunResult res = run_service({}, {{"SERVICE_SANDBOX", root()}});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, want);
}

} // namespace
