#pragma once

/* The device-state manager's names on the system bus: its service, the object and interface of its
 * indications, and the indications' members. */

static const char dsme_service[] = "com.halvik.dsme";
static const char dsme_sig_path[] = "/com/halvik/dsme/signal";
static const char dsme_sig_interface[] = "com.halvik.dsme.signal";
static const char dsme_req_path[] = "/com/halvik/dsme/request";
static const char dsme_req_interface[] = "com.halvik.dsme.request";

/* Requests. No arguments, one string: the state the device is in ("USER", "ACTDEAD", ...). */
static const char dsme_get_state[] = "get_state";
/* No arguments: shut the device down. */
static const char dsme_req_shutdown[] = "req_shutdown";

/* No arguments: the device shuts down now. */
static const char dsme_shutdown_ind[] = "shutdown_ind";
/* No arguments: applications should save what they hold. */
static const char dsme_save_unsaved_data_ind[] = "save_unsaved_data_ind";
/* No arguments: the battery is empty and the device shuts down. */
static const char dsme_battery_empty_ind[] = "battery_empty_ind";
/* No arguments: the device overheated and shuts down. */
static const char dsme_thermal_shutdown_ind[] = "thermal_shutdown_ind";
/* Two strings: the refused request ("shutdown", "reboot") and the reason ("usb", ...). */
static const char dsme_state_req_denied_ind[] = "state_req_denied_ind";
/* One string: the state the device enters ("USER", "SHUTDOWN", "REBOOT", ...). */
static const char dsme_state_change_ind[] = "state_change_ind";
