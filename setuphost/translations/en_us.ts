<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Pakmor::LicenseAgreementPage</name>
    <message>
        <source>I accept the licenses.</source>
        <translation>I accept the license agreements.</translation>
    </message>
    <message>
        <source>I do not accept the licenses.</source>
        <translation>I do not accept the license agreements.</translation>
    </message>
</context>
</TS>
