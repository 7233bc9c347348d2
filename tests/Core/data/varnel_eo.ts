<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="eo" sourcelanguage="en">
<context>
    <name>Localizable</name>
    <message>
        <source>Cancel</source>
        <translation>Nuligi</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ characters</source>
        <translation>maksimume %2$@, minimume %1$@ signoj</translation>
    </message>
</context>
</TS>
