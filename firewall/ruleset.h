#pragma once
// The IPv4 rule file under construction. Each table is kept in memory as its
// ordered lines. The whole file is written once, to a temporary name renamed
// over "/tmp/.ipt", and loaded with one iptables-restore run.
//
// Values reach a line only as typed values (addresses, ports, interface
// names checked by the caller); as a last guard a formatted line holding a
// control character is refused and logged instead of written.
#include <fmt/format.h>
#include <string>
#include <string_view>

enum class Table { mangle = 0, nat = 1, filter = 2 };

class RuleSet {
  public:
    RuleSet();

    // Starts a table: "*<name>" and its chain declarations (fixed text, may
    // span lines). Its "COMMIT" is written when the file is put together.
    void begin(Table t, std::string_view header);

    // emit_raw: a formatted line as given.
    template <class... A> void raw(fmt::format_string<A...> f, A &&...a)
    {
        add(cur_, {}, fmt::format(f, std::forward<A>(a)...));
    }
    // emit_rule: "-A " and the text, which begins with the chain name.
    template <class... A> void rule(fmt::format_string<A...> f, A &&...a)
    {
        add(cur_, "-A", fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> void prerouting(fmt::format_string<A...> f, A &&...a)
    {
        add(cur_, "-A PREROUTING", fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> void postrouting(fmt::format_string<A...> f, A &&...a)
    {
        add(cur_, "-A POSTROUTING", fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> void forward(fmt::format_string<A...> f, A &&...a)
    {
        add(cur_, "-A FORWARD", fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A> void input(fmt::format_string<A...> f, A &&...a)
    {
        add(cur_, "-A INPUT", fmt::format(f, std::forward<A>(a)...));
    }
    // A line for a table other than the current one (a rule the current
    // table's chains may not hold, such as a DROP needed before NAT).
    template <class... A> void add_to(Table t, std::string_view prefix, fmt::format_string<A...> f, A &&...a)
    {
        add(t, prefix, fmt::format(f, std::forward<A>(a)...));
    }

    // The whole file: each begun table, its lines, "COMMIT".
    std::string file() const;
    // Lines refused by the last guard (a bug upstream when non-zero).
    int refused() const { return refused_; }
    // Writes file() to `path` (temporary name, rename). True on success.
    [[nodiscard]] bool commit(std::string_view path) const;

  private:
    void add(Table t, std::string_view prefix, std::string text);

    std::string tables_[3];
    bool begun_[3] = {false, false, false};
    Table order_[3] = {Table::mangle, Table::nat, Table::filter};
    int nbegun_ = 0;
    Table cur_ = Table::mangle;
    int refused_ = 0;
};
