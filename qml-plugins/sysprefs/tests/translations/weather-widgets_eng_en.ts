<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="weather-widget-title">
        <source>Weather</source>
        <translation>Weather</translation>
    </message>
    <message id="weather-widget-description">
        <source>Forecast for today</source>
        <translation>Forecast for today</translation>
    </message>
</context>
</TS>
