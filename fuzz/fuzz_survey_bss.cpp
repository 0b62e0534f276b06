// One nl80211 reply: the input is the attribute area after the generic
// netlink header (as the scan and survey replies carry it), any bytes. It is
// handed to the survey reply handler, then to the scan reply handler.
// Properties: no read outside the message (ASan), at most one record
// filled per reply, every record well formed, the survey tables only
// written below their limit (a write past them would be caught by ASan).
#include <cstdint>
#include <cstring>
#include <memory>

#include <linux/genetlink.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include "fuzz/fuzz_survey_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 60000)
        return 0;
    std::size_t len = NLMSG_HDRLEN + GENL_HDRLEN + size;
    nl_msg *msg = nlmsg_alloc_size(NLMSG_ALIGN(len));
    if (!msg)
        return 0;
    nlmsghdr *h = nlmsg_hdr(msg);
    std::memset(h, 0, NLMSG_HDRLEN + GENL_HDRLEN);
    h->nlmsg_len = static_cast<uint32_t>(len);
    h->nlmsg_type = 0x20;
    std::memcpy(reinterpret_cast<uint8_t *>(h) + NLMSG_HDRLEN + GENL_HDRLEN, data, size);

    static auto recs = new_records();
    static auto tables = std::make_unique<SurveyTables>();
    std::memset(recs.get(), 0, sizeof *recs);
    ScanState st{*recs, *tables};
    survey_reply(msg, &st);
    scan_reply(msg, &st);
    CHECK(st.next == 0 || st.next == 1);
    check_record((*recs)[0]);
    // A full list ignores further replies.
    st.next = survey_max_records;
    scan_reply(msg, &st);
    CHECK(st.next == survey_max_records);
    nlmsg_free(msg);
    return 0;
}
