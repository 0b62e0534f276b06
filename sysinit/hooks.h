#pragma once
// The user's own scripts: hook files dropped into configuration directories
// (run at fixed moments by the suffix or rank pattern the caller names), and
// scripts kept in settings, written to "/tmp/.<key>" and run from there.
#include <initializer_list>
#include <string_view>

// Runs the hook files of one directory, in alphabetical order. Pattern "K**"
// or "S**": rank scripts such as "K10net" that have the owner's execute bit;
// any other pattern is a file-name suffix (".startup", ".wanup", ".ipup",
// ".ipdown", ".pf", ".prewall", ".firewall"), run without an execute-bit test.
// Each is run without arguments, its output discarded, and waited for.
void run_hook_dir(const char *directory, const char *pattern);
// The same for every configuration directory, in this order: /etc/config,
// /jffs/etc/config, /mmc/etc/config, /tmp/etc/config, /usr/local/etc/config,
// /sd/etc/config, /opt/etc/init.d.
void run_hooks(const char *suffix);

// Writes the script kept in setting `key` to "/tmp/.<key>" (mode 0700 from
// the start, created afresh: a file or symlink planted at the path is
// replaced, never followed). "#!/bin/sh" is put first unless the text has its
// own "#!" line; carriage returns are left out. Nothing when the setting is
// empty. True when the file was written.
bool write_user_script(const char *key);
// write_user_script, then runs the file with these arguments and waits, but
// only when it was written now (a file left from before, or planted while the
// setting is empty, is never run). The exit status, or -1 when nothing was
// run.
int run_user_script(const char *key, std::initializer_list<std::string_view> args = {});

// Services.
void start_modules();         // ".startup" hooks
void start_wanup();           // ".wanup" hooks
void start_modules_wait();    // last step of the boot: rcS files, ".startup" hooks, start-up script
void start_run_rc_startup();  // "rc_startup" script, then the "S**" scripts of /opt/etc/init.d
void start_run_rc_shutdown(); // "K**" scripts, then the "rc_shutdown" script
void start_run_rc_usb();      // "rc_usb" script with the USB event's reason and device
