#pragma once
// Address and interface tools for shell scripts: address arithmetic, the
// WAN interface and address, interface addresses, netmask lengths and packet
// marks. Results on standard output, errors on standard error.
int ipfmt_main(int argc, char **argv);
int get_wanface_main(int argc, char **argv);
int get_wanip_main(int argc, char **argv);
int getipmask_main(int argc, char **argv);
int getmask_main(int argc, char **argv);
int get_nfmark_main(int argc, char **argv);
