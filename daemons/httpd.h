#pragma once
// The web interface.
void start_httpd();
void stop_httpd();
