#pragma once
// The factory web login. telnet and SSH are never offered while it is in
// force, and changing it away from the factory one lifts that block.

// True while both "http_username" and "http_passwd" still verify (crypt(3))
// against the factory user name and password, whatever salt they carry.
bool factory_login_in_force();
// True while "http_passwd" still verifies against the factory password.
bool factory_password_in_force();
