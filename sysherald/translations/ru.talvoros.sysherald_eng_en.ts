<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name></name>
    <message id="sysherald-notification_appname">
        <source>System</source>
        <translation>System</translation>
    </message>
    <message id="sysherald-notification_body-ener_charging">
        <source>Charging</source>
        <translation>Charging</translation>
    </message>
    <message id="sysherald-notification_body-ener_charcomp">
        <source>Battery full. Unplug the charger.</source>
        <translation>Battery full. Unplug the charger.</translation>
    </message>
    <message id="sysherald-notification_body-ener_remcha">
        <source>Charger removed</source>
        <translation>Charger removed</translation>
    </message>
    <message id="sysherald-notification_body-ener_repcharger">
        <source>The charger does not charge. Reconnect it.</source>
        <translation>The charger does not charge. Reconnect it.</translation>
    </message>
    <message id="sysherald-notification_body-ener_rebatt">
        <source>Battery empty. Recharge it.</source>
        <translation>Battery empty. Recharge it.</translation>
    </message>
    <message id="sysherald-notification_body-ener_ent_psnote">
        <source>Power save mode on</source>
        <translation>Power save mode on</translation>
    </message>
    <message id="sysherald-notification_body-ener_exit_psnote">
        <source>Power save mode off</source>
        <translation>Power save mode off</translation>
    </message>
    <message id="sysherald-notification_body-ener_lowbatt_with_percentage">
        <source>Battery low: %1%</source>
        <translation>Battery low: %1%</translation>
    </message>
    <message id="sysherald-notification_body-ener_nopowcharge">
        <source>The battery drains although it is charging</source>
        <translation>The battery drains although it is charging</translation>
    </message>
    <message id="sysherald-notification_summary-low_disk_space_warning">
        <source>Storage almost full</source>
        <translation>Storage almost full</translation>
    </message>
    <message id="sysherald-notification_body-low_disk_space_warning">
        <source>Free some space on the device</source>
        <translation>Free some space on the device</translation>
    </message>
    <message id="sysherald-notification_body-shut_batt_empty">
        <source>Battery empty. Shutting down.</source>
        <translation>Battery empty. Shutting down.</translation>
    </message>
    <message id="sysherald-notification_body-shut_high_temp">
        <source>The device is too hot. Shutting down.</source>
        <translation>The device is too hot. Shutting down.</translation>
    </message>
    <message id="sysherald-notification_body-shut_unplug_usb">
        <source>Unplug the USB cable to shut down</source>
        <translation>Unplug the USB cable to shut down</translation>
    </message>
    <message id="sysherald-notification_body-shut_high_temp_warning">
        <source>The device is getting hot</source>
        <translation>The device is getting hot</translation>
    </message>
    <message id="sysherald-notification_body-shut_high_temp_alert">
        <source>The device is very hot</source>
        <translation>The device is very hot</translation>
    </message>
    <message id="sysherald-notification_body-shut_low_temp_warning">
        <source>The device is too cold</source>
        <translation>The device is too cold</translation>
    </message>
    <message id="sysherald-notification_body-usb_audio_connected">
        <source>%1 connected: %2</source>
        <translation>%1 connected: %2</translation>
    </message>
    <message id="sysherald-notification_body-usb_audio_headset">
        <source>headset</source>
        <translation>headset</translation>
    </message>
    <message id="sysherald-notification_body-usb_audio_headphone">
        <source>headphones</source>
        <translation>headphones</translation>
    </message>
    <message id="sysherald-notification_body-usb_audio_mic">
        <source>microphone</source>
        <translation>microphone</translation>
    </message>
    <message id="sysherald-notification_body-usb_audio_soundbar">
        <source>sound bar</source>
        <translation>sound bar</translation>
    </message>
    <message id="sysherald-notification_body-usb_audio_undefined">
        <source>audio device</source>
        <translation>audio device</translation>
    </message>
    <message id="sysherald-notification_unknown_device">
        <source>Unknown device</source>
        <translation>Unknown device</translation>
    </message>
    <message id="sysherald-notification_body-usb_device_connected">
        <source>USB device connected: %1</source>
        <translation>USB device connected: %1</translation>
    </message>
    <message id="sysherald-notification_body-usb_device_disconnected">
        <source>USB device disconnected: %1</source>
        <translation>USB device disconnected: %1</translation>
    </message>
    <message id="sysherald-notification_body-substitutor_substitution_active">
        <source>The system runs substituted</source>
        <translation>The system runs substituted</translation>
    </message>
    <message id="sysherald-notification_summary-substitutor_substitution_container_invalid">
        <source>Container invalid</source>
        <translation>Container invalid</translation>
    </message>
    <message id="sysherald-notification_body-substitutor_substitution_container_invalid">
        <source>The current container is not valid</source>
        <translation>The current container is not valid</translation>
    </message>
</context>
</TS>
