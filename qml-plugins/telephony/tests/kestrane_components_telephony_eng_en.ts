<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="kestrane-telephony-la-short_sim_identity">
        <source>SIM%1</source>
        <translation>SIM%1</translation>
    </message>
    <message id="kestrane-telephony-la-long_sim_identity">
        <source>SIM card %1</source>
        <translation>SIM card %1</translation>
    </message>
</context>
</TS>
