<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name></name>
    <message id="settings-la-network">
        <source>settings-la-network</source>
        <translation>Netzwerk</translation>
    </message>
    <message id="settings-la-display">
        <source>settings-la-display</source>
        <translation>Anzeige</translation>
    </message>
</context>
</TS>
