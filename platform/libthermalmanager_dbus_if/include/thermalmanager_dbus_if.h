#pragma once

/* The thermal manager's names on the system bus. */

static const char thermalmanager_service[] = "com.halvik.thermalmanager";
static const char thermalmanager_path[] = "/com/halvik/thermalmanager";
static const char thermalmanager_interface[] = "com.halvik.thermalmanager";

/* Method, no arguments, answers the thermal status string. */
static const char thermalmanager_get_thermal_state[] = "get_thermal_state";
/* Signal, one string: the thermal status changed (one of the statuses below, or "fatal"). */
static const char thermalmanager_state_change_ind[] = "thermal_state_change_ind";

static const char thermalmanager_thermal_status_low[] = "low";
static const char thermalmanager_thermal_status_normal[] = "normal";
static const char thermalmanager_thermal_status_warning[] = "warning";
static const char thermalmanager_thermal_status_alert[] = "alert";
