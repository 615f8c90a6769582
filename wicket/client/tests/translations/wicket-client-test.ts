<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A catalogue of the texts that the settings client shows, for the tests. -->
<TS version="2.1" language="en_GB">
<context>
    <name></name>
    <message id="wicketd-factor-smartcard">
        <source>wicketd-factor-smartcard</source>
        <translation>Smart card</translation>
    </message>
    <message id="settings_users-la-user_has_token_hint">
        <source>settings_users-la-user_has_token_hint</source>
        <translation>This user signs in with a smart card</translation>
    </message>
</context>
</TS>
