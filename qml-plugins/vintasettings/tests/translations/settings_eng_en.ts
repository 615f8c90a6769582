<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name></name>
    <message id="settings-la-network">
        <source>settings-la-network</source>
        <translation>Network</translation>
    </message>
    <message id="settings-la-display">
        <source>settings-la-display</source>
        <translation>Display</translation>
    </message>
    <message id="settings-la-about">
        <source>settings-la-about</source>
        <translation>About</translation>
    </message>
</context>
</TS>
