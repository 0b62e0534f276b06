#pragma once
// The routines of every service group, for the service table. Each group's
// header declares what the table and other groups call.
