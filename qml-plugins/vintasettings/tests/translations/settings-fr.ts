<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name></name>
    <message id="settings-la-network">
        <source>settings-la-network</source>
        <translation>Réseau</translation>
    </message>
    <message id="settings-la-display">
        <source>settings-la-display</source>
        <translation>Affichage</translation>
    </message>
</context>
</TS>
