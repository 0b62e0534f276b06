// The service database: built-in entries in their order, the user's own
// entries in the stored form, and the refusal of entries whose lengths or
// fields do not hold.
#include <fmt/format.h>

#include "firewall/services.h"
#include "platform/store/nvram.h"
#include "tests/support/sandbox_test.h"

namespace {

class ServiceDb : public SandboxTest {};

// Builds one stored entry: ftp, tcp and 20:21 give
// $NAME:003:ftp$PROT:003:tcp$PORT:005:20:21<&nbsp;>. The lengths always fit the fields, so a bad
// entry built here can only be refused for its content.
std::string entry(std::string_view name, std::string_view prot, std::string_view ports)
{
    return fmt::format("$NAME:{:03}:{}$PROT:{:03}:{}$PORT:{:03}:{}<&nbsp;>", name.size(), name, prot.size(), prot,
                       ports.size(), ports);
}

} // namespace

TEST_F(ServiceDb, BuiltInsComeFirstInTheirKindsOrder)
{
    std::vector<NetService> db = service_database();
    // Stops the test on a wrong size, since the fixed indexes below could otherwise read past the
    // end.
    ASSERT_EQ(db.size(), 464u);
    EXPECT_EQ(db.front().name, "100bao");
    EXPECT_EQ(db.front().proto, SvcProto::l7);
    // The indexes mark where a kind starts: l7 at 0, p2p at 143, dpi at 149. Adding a built-in l7
    // or p2p entry shifts them along with the total.
    EXPECT_EQ(db[143].name, "ares");
    EXPECT_EQ(db[143].proto, SvcProto::p2p);
    EXPECT_EQ(db[149].name, "1kxun");
    EXPECT_EQ(db[149].proto, SvcProto::dpi);
    EXPECT_EQ(db.back().name, "zoom");
    const NetService *s = find_service(db, "sina(weibo)");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->proto, SvcProto::dpi);
    for (const NetService &e : db)
        EXPECT_TRUE(valid_service_word(e.name)) << e.name;
}

TEST_F(ServiceDb, UserEntriesFollowInSettingOrder)
{
    // The setting is spread over two keys, and the entries of filter_services_1 continue after
    // those of filter_services, from index 464 on.
    ASSERT_EQ(nvram_set("filter_services", entry("ftp", "tcp", "20:21") + entry("dns", "both", "53")), 0);
    ASSERT_EQ(nvram_set("filter_services_1", entry("ping", "icmp", "0:0") + entry("myl7", "l7", "0:0")), 0);
    std::vector<NetService> db = service_database();
    ASSERT_EQ(db.size(), 468u);
    EXPECT_EQ(db[464].name, "ftp");
    EXPECT_EQ(db[464].dport(), "20:21");
    EXPECT_EQ(db[465].proto, SvcProto::both);
    EXPECT_EQ(db[465].dport(), "53");
    EXPECT_EQ(db[466].proto, SvcProto::icmp);
    EXPECT_EQ(db[467].name, "myl7");
    EXPECT_EQ(find_service(db, "FTP"), nullptr); // names compare case-sensitively
}

TEST_F(ServiceDb, BadEntriesAreRefusedAndTheRestKept)
{
    struct Case {
        const char *what;
        std::string text;
    };
    // Length 090 overruns even the good entry appended below, as only 83 characters are left from
    // the name on.
    const Case cases[] = {
        {"name length too short", "$NAME:002:ftp$PROT:003:tcp$PORT:002:21<&nbsp;>"},
        {"name length runs over", "$NAME:090:ftp$PROT:003:tcp$PORT:002:21<&nbsp;>"},
        {"length not three digits", "$NAME:3:ftp$PROT:003:tcp$PORT:002:21<&nbsp;>"},
        {"unknown protocol", entry("x", "gre", "0:0")},
        {"port out of range", entry("x", "tcp", "70000")},
        {"ports reversed", entry("x", "udp", "30:20")},
        {"port with option", entry("x", "tcp", "21 -j ACCEPT")},
        {"newline in name", entry("a\nb", "tcp", "21")},
        {"l7 name with blank", entry("foo -j ACCEPT", "l7", "0:0")},
        {"dpi name as option", entry("--proto", "dpi", "0:0")},
        {"garbage", "hello world"},
    };
    for (const Case &c : cases) {
        // The good entry stands behind the bad one, so the parser must find the next start without
        // trusting a wrong length.
        std::string text = c.text + entry("good", "tcp", "80");
        std::vector<NetService> got = parse_service_entries(text, "filter_services");
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].name, "good") << c.what;
        EXPECT_EQ(got[0].dport(), "80") << c.what;
    }
    std::vector<std::string> log = messages();
    // Guards the log[0] accesses below.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("filter_services entry"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("refused"), std::string::npos) << log[0];
}
