// The site survey service: `service site_survey main [<ifname>]`.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/msg.h>

#include "platform/backend/fs.h"
#include "platform/backend/netif.h"
#include "platform/backend/shutils.h"
#include "platform/backend/unl.h"
#include "platform/backend/wext.h"
#include "platform/facts/radio.h"
#include "platform/store/nvram.h"
#include "platform/value/checked.h"
#include "survey/survey.h"
#include "survey/survey_internal.h"

namespace {

constexpr int legacy_reply_size = 0x6000;
constexpr int legacy_scan_results = 0x89F9; // the driver's private request 9

// The setting is passed through the interface name check before it reaches a command line; an
// empty result means no survey can run on it.
std::optional<std::string> display_ifname()
{
    return check_ifname({"site_survey", "wifi_display", "no survey"}, nvram_safe_get("wifi_display"));
}

int legacy_survey(const std::string &ifname)
{
    auto reply = std::make_unique<std::uint8_t[]>(legacy_reply_size);
    std::memset(reply.get(), 0, legacy_reply_size);
    auto records = new_records();
    std::memset(records.get(), 0, sizeof *records); // the legacy list keeps station counts 0
    // The scan runs first and its output is discarded; the private request that follows fetches
    // the list in binary form.
    eval_va_silence("iwlist", ifname, "scan");
    int n = do80211priv(ifname, legacy_scan_results, reply.get(), legacy_reply_size);
    if (n < 0) {
        std::fputs("unable to get scan results", stderr);
        return -1;
    }
    // A reply this short is taken as no result. No file is written then, and since
    // site_survey_main removed the old one, a reader finds none rather than a stale one.
    if (n <= 63)
        return -1;
    legacy_walk(reply.get(), static_cast<std::size_t>(n), *records);
    reply.reset();
    (void)write_survey_file(*records);
    // The listing shows what the file holds.
    std::memset(records.get(), 0, sizeof *records);
    // The copy is bounded by the smaller of file and array. Whatever a short or missing file does
    // not cover stays zero, and a zero frequency ends the listing.
    if (auto back = read_file(survey_file))
        std::memcpy(records.get(), back->data(), std::min(back->size(), sizeof *records));
    std::fputs(survey_listing(*records, true).c_str(), stderr);
    return 0;
}

} // namespace

void survey_dumps(unl &h, unsigned ifindex, ScanState &st)
{
    using Handler = int (*)(nl_msg *, void *);
    // The channel survey goes first because it supplies the noise and channel times per frequency;
    // the networks from the scan dump come after, when those tables are filled.
    const std::pair<int, Handler> dumps[] = {{NL80211_CMD_GET_SURVEY, survey_reply}, {NL80211_CMD_GET_SCAN, scan_reply}};
    for (auto [cmd, handler] : dumps) {
        nl_msg *msg = unl_genl_msg(&h, cmd, true);
        if (!msg)
            continue;
        // Without the interface index the request is not sent, but the message still has to be
        // freed below, so this is no early exit.
        if (nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex) >= 0)
            (void)unl_request(&h, msg, handler, &st);
        nlmsg_free(msg);
    }
}

void survey_nl80211(const std::string &ifname)
{
    auto records = new_records();
    auto tables = std::make_unique<SurveyTables>();
    eval_va_silence("iw", "dev", ifname, "scan");
    unl h;
    int ifindex = if_index(ifname);
    // When the interface is unknown or nl80211 cannot be opened, the dumps are skipped and the
    // function goes on: the file is then written with unused records only, and the listing is
    // empty.
    if (ifindex > 0 && unl_genl_init(&h, "nl80211") == 0) {
        // ScanState only refers to the records and tables, so both must live until the dumps are
        // done.
        ScanState st{*records, *tables};
        survey_dumps(h, static_cast<unsigned>(ifindex), st);
        unl_free(&h);
    }
    (void)write_survey_file(*records);
    std::fputs(survey_listing(*records, false).c_str(), stderr);
}

int site_survey_mac80211(int argc, char **argv)
{
    (void)remove_file(survey_file);
    std::optional<std::string> ifname;
    // A name on the command line wins over the wifi_display setting; an empty argument counts as
    // none. A name that fails the check is not replaced by the setting.
    if (argc > 1 && argv[1] && argv[1][0])
        ifname = check_ifname({"site_survey", "interface", "no survey"}, argv[1]);
    else
        ifname = display_ifname();
    if (!ifname) {
        std::fputs("site_survey: no valid wireless interface\n", stderr);
        return 1;
    }
    survey_nl80211(*ifname);
    return 0;
}

int site_survey_main(int argc, char **argv)
{
    (void)remove_file(survey_file);
    auto display = display_ifname();
    // The driver behind wifi_display picks the path, even when argv names another interface. The
    // legacy path takes no argument and surveys wifi_display itself.
    if (display && is_mac80211(*display))
        return site_survey_mac80211(argc, argv);
    if (!display)
        return -1;
    return legacy_survey(*display);
}
