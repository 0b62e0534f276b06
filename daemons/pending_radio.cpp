// Platform radio switches not built yet.
#include "service/pending.h"

__attribute__((weak)) void radio_on(int) { not_built("radio_on"); }
__attribute__((weak)) void radio_off(int) { not_built("radio_off"); }
