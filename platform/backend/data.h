#pragma once
// Data files compiled into the program (folder/data/name.txt is found as
// "folder/name.txt"). Only service code links the table.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

struct EmbeddedFile {
    const char *name;
    const char *text;
    std::size_t size;
};

extern const EmbeddedFile embedded_files[];

inline std::optional<std::string_view> embedded_data(std::string_view name)
{
    for (const EmbeddedFile *f = embedded_files; f->name; ++f)
        if (name == f->name)
            return std::string_view(f->text, f->size);
    return std::nullopt;
}
