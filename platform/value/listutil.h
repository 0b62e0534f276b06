#pragma once
// List settings: entries separated by blanks, fields of one entry separated
// by characters such as ':' '>' ','. See docs/settings.md.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Words of a blank-separated list (space, tab, newline, CR, VT and FF all
// separate; runs of them count as one; there are no empty words):
//   for (std::string_view w : words(nvram_safe_get("lan_ifnames"))) ...
// Given a temporary std::string (as above) the Words object keeps it, so the
// loop's views stay valid; given a view or an lvalue, the text must outlive
// the loop.
class Words {
  public:
    explicit Words(std::string_view s) : s_(s) {}
    explicit Words(std::string &&s) : owned_(std::move(s)), owns_(true) {}
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view *;
        using reference = std::string_view;

        iterator() = default; // the end
        explicit iterator(std::string_view s) : rest_(s) { advance(); }
        std::string_view operator*() const { return cur_; }
        iterator &operator++()
        {
            advance();
            return *this;
        }
        iterator operator++(int)
        {
            iterator old = *this;
            advance();
            return old;
        }
        bool operator==(const iterator &o) const
        {
            return at_end_ == o.at_end_ && (at_end_ || cur_.data() == o.cur_.data());
        }

      private:
        void advance();
        std::string_view rest_, cur_;
        bool at_end_ = true;
    };
    iterator begin() const { return iterator(owns_ ? std::string_view(owned_) : s_); }
    iterator end() const { return iterator(); }

  private:
    std::string_view s_;
    std::string owned_;
    bool owns_ = false;
};
inline Words words(std::string_view s) { return Words(s); }
inline Words words(const char *s) { return Words(std::string_view(s ? s : "")); }
inline Words words(std::string &&s) { return Words(std::move(s)); }
std::vector<std::string> split_words(std::string_view s);
// The lines of a text, without their '\n' (views into `text`; a final
// newline ends the last line and adds none).
std::vector<std::string_view> split_lines(std::string_view text);
// One line of a configuration file without the blanks (spaces, tabs) around
// it and a CR a DOS editor left at its end (a view into `line`).
std::string_view trim_line(std::string_view line);

// Field `idx` (0-based) of one list entry, fields separated by any of ':' and
// '>' (the separator set of port forwards and triggers):
//   getentrybyidx("web:on:tcp:8080>192.168.1.50:80", 4) == "192.168.1.50"
// nullopt when the entry has fewer fields (or idx < 0); "" for an empty field
// ("a::b" has three fields, the middle one empty). An empty entry has no
// fields. Every separator counts: "a::b" is not "a:b".
std::optional<std::string> getentrybyidx(std::string_view entry, int idx);
// The same with an explicit separator set, such as "><:,". An empty set
// makes the whole entry field 0.
std::optional<std::string> getentrybyidx_d(std::string_view entry, int idx, std::string_view separators);
// All fields of an entry, by the same rules (empty entry: no fields).
std::vector<std::string> split_fields(std::string_view entry, std::string_view separators);
