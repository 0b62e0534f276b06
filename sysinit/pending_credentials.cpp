// Routines that the system files and credentials services call and whose
// groups are not built yet: weak stand-ins that only say so.
#include "service/pending.h"

void start_sshd(); // SSH server

PENDING_ROUTINE(start_sshd)
