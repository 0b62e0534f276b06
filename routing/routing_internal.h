#pragma once
// The routing group's own routines (not for other groups).

// "/tmp/zebra.conf"; 0, or the error number of the failed write.
int write_zebra_conf();
// "/tmp/zebra.conf" and "/tmp/ospfd.conf"; 0, or the error number of the
// file that could not be written.
int write_ospfd_conf();
