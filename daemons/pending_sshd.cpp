// Stand-in for the SSH server routine other groups call (see
// service/pending.h). The issue that builds the SSH server deletes this file.
#include "daemons/sshd.h"

#include "service/pending.h"

PENDING_ROUTINE(start_sshd)
