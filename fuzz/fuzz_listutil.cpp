// List settings come from the web interface and from backups: any bytes.
// Properties checked on every input:
//  - words(): no word is empty or holds a blank; the words appear in order
//    inside the input, and the input without its blanks is their
//    concatenation;
//  - split_fields()/getentrybyidx_d(): no field holds a separator; the fields
//    joined with the separators found between them give back the entry;
//    field i by index equals the i-th split field, one past the last is
//    missing; getentrybyidx() is the same with ":>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/value/listutil.h"
#include "fuzz/fuzz_check.h"


namespace {

constexpr std::string_view blanks = " \t\n\r\v\f";

void check_words(std::string_view in)
{
    std::string joined;
    const char *last_end = in.data();
    for (std::string_view w : words(in)) {
        CHECK(!w.empty());
        CHECK(w.find_first_of(blanks) == std::string_view::npos);
        CHECK(w.data() >= last_end && w.data() + w.size() <= in.data() + in.size());
        // Only blanks between the previous word and this one.
        std::string_view gap(last_end, static_cast<std::size_t>(w.data() - last_end));
        CHECK(gap.find_first_not_of(blanks) == std::string_view::npos);
        last_end = w.data() + w.size();
        joined += w;
    }
    std::string_view tail(last_end, static_cast<std::size_t>(in.data() + in.size() - last_end));
    CHECK(tail.find_first_not_of(blanks) == std::string_view::npos);

    std::string stripped;
    for (char c : in)
        if (blanks.find(c) == std::string_view::npos)
            stripped += c;
    CHECK(joined == stripped);
    CHECK(split_words(in).size() == static_cast<std::size_t>(std::distance(words(in).begin(), words(in).end())));
}

void check_fields(std::string_view entry, std::string_view seps, bool default_set)
{
    auto fields = split_fields(entry, seps);
    CHECK(entry.empty() == fields.empty());
    std::size_t pos = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string &f = fields[i];
        CHECK(f.find_first_of(seps) == std::string::npos);
        CHECK(entry.substr(pos, f.size()) == f);
        pos += f.size();
        if (i + 1 < fields.size()) {
            CHECK(pos < entry.size() && seps.find(entry[pos]) != std::string_view::npos);
            ++pos;
        }
    }
    CHECK(pos == entry.size());

    // Index access agrees with the split (bounded, so long inputs stay quick).
    const std::size_t n = fields.size() < 48 ? fields.size() : 48;
    for (std::size_t i = 0; i < n; ++i) {
        auto f = getentrybyidx_d(entry, static_cast<int>(i), seps);
        CHECK(f && *f == fields[i]);
        if (default_set) {
            auto g = getentrybyidx(entry, static_cast<int>(i));
            CHECK(g && *g == fields[i]);
        }
    }
    if (fields.size() < 4096) {
        CHECK(!getentrybyidx_d(entry, static_cast<int>(fields.size()), seps));
        if (default_set)
            CHECK(!getentrybyidx(entry, static_cast<int>(fields.size())));
    }
    CHECK(!getentrybyidx_d(entry, -1, seps));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    check_words(in);
    check_fields(in, ":>", true);

    // First byte: how many of the next bytes form an explicit separator set
    // (0 to 7, the empty set included); the rest is the entry.
    if (!in.empty()) {
        std::size_t nsep = static_cast<unsigned char>(in[0]) % 8;
        std::string_view rest = in.substr(1);
        if (nsep > rest.size())
            nsep = rest.size();
        check_fields(rest.substr(nsep), rest.substr(0, nsep), false);
        // Every word of a list as an entry of its own, as the services walk them.
        int budget = 64;
        for (std::string_view w : words(rest.substr(nsep))) {
            if (--budget < 0)
                break;
            check_fields(w, "><:,", false);
        }
    }
    return 0;
}
