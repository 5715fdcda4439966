@echo off
rem Removes the registration of Morvath.ax, the Kestrane YUY2 DeInterlace filter: on 64-bit
rem Windows of both modules, each from the registry view of its own architecture; on 32-bit
rem Windows of the 32-bit one. Like registering, this writes to HKEY_CLASSES_ROOT and needs
rem administrator rights. Modules are found as install.cmd finds them.
setlocal

net session >nul 2>&1
if errorlevel 1 (
    echo uninstall: this needs administrator rights, and this window does not have them.
    echo Right-click uninstall.cmd and choose "Run as administrator", or run it from an
    echo administrator command prompt.
    exit /b 2
)

call :find MODULE32 win32
call :find MODULE64 win64

set "NATIVE=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "NATIVE=%SystemRoot%\Sysnative\regsvr32.exe"

if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" goto system32bit

rem 64-bit Windows.
if not defined MODULE64 if not defined MODULE32 goto none
set "STATUS=0"
if defined MODULE64 call :unregister "%NATIVE%" "%MODULE64%" 64
if defined MODULE64 if errorlevel 1 set "STATUS=1"
if defined MODULE32 call :unregister "%SystemRoot%\SysWOW64\regsvr32.exe" "%MODULE32%" 32
if defined MODULE32 if errorlevel 1 set "STATUS=1"
exit /b %STATUS%

:system32bit
if not defined MODULE32 goto none
call :unregister "%NATIVE%" "%MODULE32%" 32
exit /b %errorlevel%

:none
echo uninstall: Morvath.ax was not found (win32\ and win64\ beside this script).
exit /b 3

rem :find VARIABLE FOLDER - the module of one architecture, beside the script or in the build tree.
:find
set "%1="
if exist "%~dp0%2\Morvath.ax" (
    set "%1=%~dp0%2\Morvath.ax"
    exit /b 0
)
if exist "%~dp0..\build\%2\bin\Morvath.ax" set "%1=%~dp0..\build\%2\bin\Morvath.ax"
exit /b 0

rem :unregister REGSVR32 MODULE BITS
:unregister
"%~1" /u /s "%~2"
if errorlevel 1 (
    echo uninstall: regsvr32 could not unregister the %3-bit "%~2".
    exit /b 1
)
echo uninstall: the %3-bit "Kestrane YUY2 DeInterlace" is no longer registered.
exit /b 0
