#!/bin/sh
/tmp/openvpn/openvpn-event server route-up
