#pragma once
// SSH server. Not built yet; daemons/pending_sshd.cpp holds the stand-in.
void start_sshd();
