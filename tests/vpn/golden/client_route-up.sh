#!/bin/sh
/tmp/openvpncl/openvpn-event client route-up
exit 0
