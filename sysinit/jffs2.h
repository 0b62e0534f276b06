#pragma once
// Flash storage: the spare flash partition "velnor" mounted at "/jffs".
// "jffs_mounted" tells other services whether it is there.
void start_jffs2();
void stop_jffs2();
