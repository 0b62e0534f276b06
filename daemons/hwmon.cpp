// Alarm thresholds of the board's I2C temperature sensor, in the sensor's
// hundredths of a degree. The sensor sits at one of two paths depending on
// the kernel's I2C layout; the writes to the missing one simply fail.
#include "daemons/hwmon.h"

#include "platform/store/nvram.h"
#include "platform/backend/shutils.h"

namespace {
struct Sensor {
    const char *dir;
    const char *stem;
};
constexpr Sensor sensors[] = {
    {"/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028", "temp"},
    {"/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028", "temp1"},
};
} // namespace

void start_hwmon()
{
    long long max = static_cast<long long>(nvram_geti("hwmon_temp_max")) * 100;
    long long hyst = static_cast<long long>(nvram_geti("hwmon_temp_hyst")) * 100;
    for (const Sensor &s : sensors) {
        sysprintf("/bin/echo %lld > %s/%s_max", max, s.dir, s.stem);
        sysprintf("/bin/echo %lld > %s/%s_max_hyst", hyst, s.dir, s.stem);
    }
    nx_loginfo("hwmon", "successfully started\n");
}
