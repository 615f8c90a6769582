<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name></name>
    <message id="settings_system-la-packages">
        <source>settings_system-la-packages</source>
        <translation>Pakete</translation>
    </message>
</context>
</TS>
