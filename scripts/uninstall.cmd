@echo off
rem Removes the registration of Morvath.ax, the Kestrane YUY2 DeInterlace filter. Like
rem registering, this writes to HKEY_CLASSES_ROOT and needs administrator rights.
setlocal

net session >nul 2>&1
if errorlevel 1 (
    echo uninstall: this needs administrator rights, and this window does not have them.
    echo Right-click uninstall.cmd and choose "Run as administrator", or run it from an
    echo administrator command prompt.
    exit /b 2
)

set "MODULE=%~dp0Morvath.ax"
if not exist "%MODULE%" set "MODULE=%~dp0..\build\win32\bin\Morvath.ax"
if not exist "%MODULE%" (
    echo uninstall: Morvath.ax was not found beside this script.
    exit /b 3
)

set "REGSVR32=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "REGSVR32=%SystemRoot%\SysWOW64\regsvr32.exe"

"%REGSVR32%" /u /s "%MODULE%"
if errorlevel 1 (
    echo uninstall: regsvr32 could not unregister "%MODULE%" ^(exit code %errorlevel%^).
    exit /b 1
)
echo uninstall: "Kestrane YUY2 DeInterlace" is no longer registered.
exit /b 0
