#pragma once
// The platform's batch start and stop ("startservices", "stopservices") and
// the start of pending single services ("start_single_service").
void start_services_batch();
void stop_services_batch();
void start_single_service();
