#pragma once
// List settings: entries separated by blanks, fields of one entry separated
// by characters such as ':' '>' ','. See docs/settings.md.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Words of a blank-separated list (spaces, tabs, newlines all separate):
//   for (std::string_view w : words(nvram_safe_get("lan_ifnames"))) ...
class Words {
  public:
    explicit Words(std::string_view s) : s_(s) {}
    class iterator {
      public:
        iterator(std::string_view rest, bool end);
        std::string_view operator*() const { return cur_; }
        iterator &operator++();
        bool operator!=(const iterator &o) const { return end_ != o.end_ || rest_.data() != o.rest_.data(); }

      private:
        void advance();
        std::string_view rest_, cur_;
        bool end_;
    };
    iterator begin() const { return iterator(s_, false); }
    iterator end() const { return iterator(std::string_view(s_.data() + s_.size(), 0), true); }

  private:
    std::string_view s_;
};
inline Words words(std::string_view s) { return Words(s); }
std::vector<std::string> split_words(std::string_view s);

// Field `idx` (0-based) of one list entry, fields separated by any of ':' and
// '>' (the separator set of port forwards and triggers). nullopt when the
// entry has fewer fields; "" for an empty field.
std::optional<std::string> getentrybyidx(std::string_view entry, int idx);
// The same with an explicit separator set, such as "><:,".
std::optional<std::string> getentrybyidx_d(std::string_view entry, int idx, std::string_view separators);
// All fields of an entry.
std::vector<std::string> split_fields(std::string_view entry, std::string_view separators);
