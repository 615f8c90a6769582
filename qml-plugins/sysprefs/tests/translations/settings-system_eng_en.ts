<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="settings_system-la-packages">
        <source>settings_system-la-packages</source>
        <translation>Packages</translation>
    </message>
    <message id="settings_system-la-licenses">
        <source>settings_system-la-licenses</source>
        <translation>Licenses</translation>
    </message>
</context>
</TS>
