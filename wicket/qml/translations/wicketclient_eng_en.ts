<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name></name>
    <message id="emergency-call-button">
        <source>emergency-call-button</source>
        <translation>Emergency call</translation>
    </message>
    <message id="cancel-button">
        <source>cancel-button</source>
        <translation>Cancel</translation>
    </message>
    <message id="authentication-unavailable">
        <source>authentication-unavailable</source>
        <translation>Authentication is not available</translation>
    </message>
</context>
</TS>
