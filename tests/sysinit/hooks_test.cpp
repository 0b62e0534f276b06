// Hook files in configuration directories and scripts kept in settings.
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/store/nvram.h"
#include "sysinit/hooks.h"
#include "tests/support/sandbox_test.h"

namespace {

// These tests put hook files into configuration directories or script text into settings, call a
// hook routine and look at what it would have run. Most compare the complete command log, so an
// extra command or a wrong order fails just like a missing one. The scripts are recorded rather
// than executed, which is why their text can be a bare "#!/bin/sh". Scripts from settings are also
// checked as files under /tmp, by content, type and mode.
class Hooks : public SandboxTest {
  protected:
    // The mode is set with chmod after writing because chmod, unlike file creation, isn't reduced
    // by the umask. A failed assertion here leaves only this helper, not the calling test.
    void script(const std::string &sys_path, mode_t mode, const std::string &text = "#!/bin/sh\n") const
    {
        put(sys_path, text);
        ASSERT_EQ(::chmod(path(sys_path).c_str(), mode), 0);
    }
    // Uses lstat and keeps the file type bits, so a symbolic link is seen as a link and not as its
    // target. Callers that want only permissions mask with 07777.
    mode_t mode_of(const std::string &sys_path) const
    {
        struct stat st {};
        if (::lstat(path(sys_path).c_str(), &st) != 0)
            return 0;
        return st.st_mode;
    }
};

TEST_F(Hooks, PatternsPickTheirFilesInAlphabeticalOrder)
{
    struct Case {
        const char *pattern;
        std::vector<std::string> want;
    };
    // K20b is created before K10a, so the expected order can't come from the order of creation.
    script("/tmp/h/K20b", 0755);
    script("/tmp/h/K10a", 0755);
    script("/tmp/h/Kx1", 0755);     // no rank
    script("/tmp/h/K100c", 0755);   // three-digit rank: four characters from the set
    script("/tmp/h/K1", 0755);      // too short
    script("/tmp/h/K05off", 0644);  // not executable
    script("/tmp/h/S10app", 0644);  // not executable
    script("/tmp/h/S20up", 0700);
    script("/tmp/h/net.startup", 0644); // suffix hooks need no execute bit
    script("/tmp/h/net.startup.bak", 0755);
    script("/tmp/h/a.wanup", 0755);
    // The rank patterns accept a letter, two digits and a name, and only executable files. The
    // suffix patterns need the name to end in the suffix, which rules out net.startup.bak although
    // it is executable.
    const Case cases[] = {
        {"K**", {"/tmp/h/K10a", "/tmp/h/K20b"}},
        {"S**", {"/tmp/h/S20up"}},
        {".startup", {"/tmp/h/net.startup"}},
        {".wanup", {"/tmp/h/a.wanup"}},
        {".ipup", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // All rows share one sandbox and its files; only the log starts anew.
        clear_commands();
        run_hook_dir("/tmp/h", c.pattern);
        EXPECT_EQ(commands(), c.want);
    }
}

TEST_F(Hooks, MissingDirectoryRunsNothing)
{
    run_hook_dir("/tmp/none", "K**");
    run_hooks(".startup");
    EXPECT_TRUE(commands().empty());
}

TEST_F(Hooks, DirectoriesAreWalkedInFixedOrder)
{
    // The directories are filled roughly from last to first, and b before a in /jffs, so that
    // neither creation order nor a plain sort of the full paths gives the expected result. Sorting
    // applies only within one directory.
    script("/opt/etc/init.d/a.wanup", 0755);
    script("/sd/etc/config/a.wanup", 0755);
    script("/usr/local/etc/config/a.wanup", 0755);
    script("/tmp/etc/config/a.wanup", 0755);
    script("/mmc/etc/config/a.wanup", 0755);
    script("/jffs/etc/config/b.wanup", 0755);
    script("/jffs/etc/config/a.wanup", 0755);
    script("/etc/config/z.wanup", 0755);
    start_wanup();
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "/etc/config/z.wanup",
                              "/jffs/etc/config/a.wanup",
                              "/jffs/etc/config/b.wanup",
                              "/mmc/etc/config/a.wanup",
                              "/tmp/etc/config/a.wanup",
                              "/usr/local/etc/config/a.wanup",
                              "/sd/etc/config/a.wanup",
                              "/opt/etc/init.d/a.wanup",
                          }));
}

TEST_F(Hooks, HookNameIsOneWordNeverShellText)
{
    script("/etc/config/x;reboot.startup", 0755);
    start_modules();
    // The quotes keep the name a single word for the shell; without them the part after the
    // semicolon would be a command of its own.
    EXPECT_EQ(commands(), (std::vector<std::string>{"'/etc/config/x;reboot.startup'"}));
}

TEST_F(Hooks, UserScriptText)
{
    struct Case {
        const char *value, *want;
    };
    // Text without an interpreter line gets "#!/bin/sh" in front, text that has one keeps it. A
    // bare "#!" names no interpreter and so gets the line too. Carriage returns are dropped
    // wherever they stand, as "a\rb" becoming "ab" shows.
    const Case cases[] = {
        {"echo hi", "#!/bin/sh\necho hi"},
        {"#!/bin/ash\r\nls\r\n", "#!/bin/ash\nls\n"},
        {"#!", "#!/bin/sh\n#!"},
        {"a\rb\n", "#!/bin/sh\nab\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        nvram_set("rc_custom2", c.value);
        ASSERT_TRUE(write_user_script("rc_custom2"));
        EXPECT_EQ(get("/tmp/.rc_custom2"), c.want);
        EXPECT_EQ(mode_of("/tmp/.rc_custom2") & 07777, 0700u);
        EXPECT_TRUE(S_ISREG(mode_of("/tmp/.rc_custom2")));
    }
}

TEST_F(Hooks, EmptyUserScriptWritesNothing)
{
    // The setting is unset, so the function reports false and leaves no file that could be run.
    EXPECT_FALSE(write_user_script("rc_startup"));
    EXPECT_FALSE(get("/tmp/.rc_startup"));
}

TEST_F(Hooks, PlantedSymlinkIsReplacedNotFollowed)
{
    put("/tmp/victim", "keep\n");
    // The link target is relative and resolves next to the link, inside the sandbox. An absolute
    // /tmp/victim would point at the real /tmp.
    ASSERT_EQ(::symlink("victim", path("/tmp/.rc_startup").c_str()), 0);
    nvram_set("rc_startup", "echo mine");
    start_run_rc_startup();
    // Writing through the link would have changed this file. The next check shows that the link
    // itself gave way to a regular file.
    EXPECT_EQ(get("/tmp/victim"), "keep\n");
    EXPECT_TRUE(S_ISREG(mode_of("/tmp/.rc_startup")));
    EXPECT_EQ(get("/tmp/.rc_startup"), "#!/bin/sh\necho mine");
    EXPECT_EQ(commands(), (std::vector<std::string>{"/tmp/.rc_startup"}));
}

TEST_F(Hooks, StaleOrPlantedScriptIsNotRunWhenSettingIsEmpty)
{
    script("/tmp/.rc_startup", 0755, "#!/bin/sh\nevil\n");
    script("/tmp/.rc_shutdown", 0755, "#!/bin/sh\nevil\n");
    start_run_rc_startup();
    start_run_rc_shutdown();
    // Shutdown records other commands too, such as the LED, so this looks only for the script
    // paths instead of expecting an empty log.
    for (const std::string &c : commands())
        EXPECT_EQ(c.find("/tmp/.rc_"), std::string::npos) << c;
}

TEST_F(Hooks, UsbScriptGetsReasonAndDeviceAsArguments)
{
    nvram_set("rc_usb", "logger \"$1\" \"$2\"");
    nvram_set("usb_reason", "add");
    nvram_set("usb_dev", "sda 1;reboot");
    start_run_rc_usb();
    // The device arrives as one quoted argument, so its space and semicolon have no effect in the
    // shell. The plain word add needs no quotes.
    EXPECT_EQ(commands(), (std::vector<std::string>{"/tmp/.rc_usb add 'sda 1;reboot'"}));
    EXPECT_FALSE(nvram_exists("usb_reason"));
    EXPECT_FALSE(nvram_exists("usb_dev"));
}

TEST_F(Hooks, EmptyUsbScriptStillClearsTheEvent)
{
    nvram_set("usb_reason", "remove");
    nvram_set("usb_dev", "sda");
    start_run_rc_usb();
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(get("/tmp/.rc_usb"));
    // The event is cleared even though there was no script to run; otherwise the next event could
    // be handed old values.
    EXPECT_FALSE(nvram_exists("usb_reason"));
    EXPECT_FALSE(nvram_exists("usb_dev"));
}

TEST_F(Hooks, ShutdownLedThenRankScriptsThenTheUserScript)
{
    script("/jffs/etc/config/K50net", 0755);
    script("/etc/config/K90last", 0755);
    script("/etc/config/S10start", 0755);
    nvram_set("rc_shutdown", "echo bye");
    start_run_rc_shutdown();
    // K90last runs before K50net because /etc/config is walked before /jffs: ranks order the files
    // within a directory, not across directories. S10start belongs to startup and is left out.
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"@led 1 0", "/etc/config/K90last", "/jffs/etc/config/K50net",
                                        "/tmp/.rc_shutdown"}));
}

TEST_F(Hooks, LastBootStepRunsRcsThenHooksThenStartupScripts)
{
    script("/etc/config/a.startup", 0644);
    script("/opt/etc/init.d/S50app", 0755);
    script("/opt/etc/init.d/K50app", 0755);
    nvram_set("rc_startup", "echo up");
    nvram_set("rc_custom", "echo custom\n");
    start_modules_wait();
    // The rcS lines are expected although the test creates none of those files. The S script runs
    // only after the user's startup script, and K50app not at all, since K scripts belong to
    // shutdown.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "/etc/init.d/rcS",
                              "/opt/etc/init.d/rcS",
                              "/jffs/etc/init.d/rcS",
                              "/mmc/etc/init.d/rcS",
                              "/etc/config/a.startup",
                              "/tmp/.rc_startup",
                              "/opt/etc/init.d/S50app",
                          }));
    // The custom script is stored as it is, for other services to run.
    EXPECT_EQ(get("/tmp/.rc_custom"), "echo custom\n");
    EXPECT_EQ(mode_of("/tmp/.rc_custom") & 07777, 0700u);
}

} // namespace
