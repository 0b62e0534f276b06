#pragma once
// Helpers shared by the settings-store tests.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "platform/backend/sandbox.h"
#include "tests/support/sandbox_test.h"

// What a router booting with `flash_file` as its persistent copy would see:
// the file is placed in a fresh sandbox root with no working copy, the store
// is opened there and read whole. The current sandbox is restored afterwards.
inline NvramPairs boot_from_copy(const std::string &flash_file)
{
    std::string saved = std::getenv("SERVICE_SANDBOX") ? std::getenv("SERVICE_SANDBOX") : "";
    std::string other = make_temp_dir("svc-nvram-boot-");
    std::filesystem::create_directories(other + "/etc/nvram");
    std::filesystem::copy_file(flash_file, other + nvram_flash_path);
    ::setenv("SERVICE_SANDBOX", other.c_str(), 1);
    platform_reset();
    NvramPairs pairs = nvram_getall_pairs();
    ::setenv("SERVICE_SANDBOX", saved.c_str(), 1);
    platform_reset();
    remove_tree_host(other);
    return pairs;
}

// A fixture that also puts the map limit back.
class NvramTest : public SandboxTest {
  protected:
    void TearDown() override
    {
        nvram_set_map_limit(0);
        SandboxTest::TearDown();
    }
};
