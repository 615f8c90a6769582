<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name></name>
    <message id="emergency-call-button">
        <source>emergency-call-button</source>
        <translation>Notruf</translation>
    </message>
    <message id="cancel-button">
        <source>cancel-button</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="authentication-unavailable">
        <source>authentication-unavailable</source>
        <translation>Anmeldung ist nicht verfügbar</translation>
    </message>
</context>
</TS>
