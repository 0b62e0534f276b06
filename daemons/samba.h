#pragma once
// Windows file sharing (smbd and nmbd) of the shares of attached storage.

// Also the service's restart: running daemons re-read the file (SIGHUP).
void start_samba3();
void stop_samba3();
