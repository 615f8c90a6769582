#pragma once

/* The device-state manager's names on the system bus: its service, the object and interface of its
 * indications, and the indications' members. */

static const char dsme_service[] = "com.halvik.dsme";
static const char dsme_sig_path[] = "/com/halvik/dsme/signal";
static const char dsme_sig_interface[] = "com.halvik.dsme.signal";

/* No arguments: the device shuts down now. */
static const char dsme_shutdown_ind[] = "shutdown_ind";
/* No arguments: applications should save what they hold. */
static const char dsme_save_unsaved_data_ind[] = "save_unsaved_data_ind";
/* No arguments: the battery is empty and the device shuts down. */
static const char dsme_battery_empty_ind[] = "battery_empty_ind";
/* Two strings: the refused request ("shutdown", "reboot") and the reason ("usb", ...). */
static const char dsme_state_req_denied_ind[] = "state_req_denied_ind";
/* One string: the state the device enters ("USER", "SHUTDOWN", "REBOOT", ...). */
static const char dsme_state_change_ind[] = "state_change_ind";
