#pragma once
// Who owns a directory in a world-writable place (/tmp): a directory that
// root-run hooks keep their links and scripts in must be the system's own,
// not one another user created first.
#include <string_view>

// True when `path` is a directory itself (not a symbolic link) owned by the
// effective user of this process (root on the router; on the recording
// backend the user running the test) and writable by nobody else.
bool own_private_dir(std::string_view path);
