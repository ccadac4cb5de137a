<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Pakmor::LicenseAgreementPage</name>
    <message>
        <source>I accept the licenses.</source>
        <translation>Ich akzeptiere die Lizenzen.</translation>
    </message>
    <message>
        <source>I do not accept the licenses.</source>
        <translation>Ich akzeptiere die Lizenzen nicht.</translation>
    </message>
</context>
</TS>
