<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>LatchscreenTest</name>
    <message>
        <source>Emergency call</source>
        <translation>Notruf</translation>
    </message>
</context>
</TS>
