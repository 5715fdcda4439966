@echo off
rem Registers Morvath.ax, the Kestrane YUY2 DeInterlace filter, for every user of this
rem computer. Registering writes to HKEY_CLASSES_ROOT, which needs administrator rights.
setlocal

net session >nul 2>&1
if errorlevel 1 (
    echo install: this needs administrator rights, and this window does not have them.
    echo Right-click install.cmd and choose "Run as administrator", or run it from an
    echo administrator command prompt.
    exit /b 2
)

set "MODULE=%~dp0Morvath.ax"
if not exist "%MODULE%" set "MODULE=%~dp0..\build\win32\bin\Morvath.ax"
if not exist "%MODULE%" (
    echo install: Morvath.ax was not found beside this script.
    exit /b 3
)

rem Morvath.ax is a 32-bit module: on 64-bit Windows the 32-bit regsvr32 registers it.
set "REGSVR32=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "REGSVR32=%SystemRoot%\SysWOW64\regsvr32.exe"

"%REGSVR32%" /s "%MODULE%"
if errorlevel 1 (
    echo install: regsvr32 could not register "%MODULE%" ^(exit code %errorlevel%^).
    exit /b 1
)
echo install: registered "%MODULE%" as "Kestrane YUY2 DeInterlace".
exit /b 0
