#include "service/pending.h"

void not_built(const char *routine) { nx_debug(2, "%s: not built yet\n", routine); }
