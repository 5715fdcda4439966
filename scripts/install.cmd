@echo off
rem Registers Morvath.ax, the Kestrane YUY2 DeInterlace filter, for every user of this
rem computer: on 64-bit Windows both modules, the 64-bit one for 64-bit programs and the
rem 32-bit one for 32-bit programs (each regsvr32 writes the registry view of its own
rem architecture); on 32-bit Windows the 32-bit one alone. Registering writes to
rem HKEY_CLASSES_ROOT, which needs administrator rights.
rem Modules: win64\Morvath.ax and win32\Morvath.ax beside this script, else the build tree's
rem ..\build\win64\bin and ..\build\win32\bin.
setlocal

net session >nul 2>&1
if errorlevel 1 (
    echo install: this needs administrator rights, and this window does not have them.
    echo Right-click install.cmd and choose "Run as administrator", or run it from an
    echo administrator command prompt.
    exit /b 2
)

call :find MODULE32 win32
call :find MODULE64 win64

rem A 32-bit command prompt on 64-bit Windows sees the 32-bit System32: Sysnative is the
rem native one there.
set "NATIVE=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "NATIVE=%SystemRoot%\Sysnative\regsvr32.exe"

if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" goto system32bit

rem 64-bit Windows.
if not defined MODULE64 if not defined MODULE32 goto none
set "STATUS=0"
if defined MODULE64 (
    call :register "%NATIVE%" "%MODULE64%" 64
) else (
    echo install: no 64-bit Morvath.ax found: 64-bit programs will not find the filter.
)
if defined MODULE64 if errorlevel 1 set "STATUS=1"
if defined MODULE32 (
    call :register "%SystemRoot%\SysWOW64\regsvr32.exe" "%MODULE32%" 32
) else (
    echo install: no 32-bit Morvath.ax found: 32-bit programs will not find the filter.
)
if defined MODULE32 if errorlevel 1 set "STATUS=1"
exit /b %STATUS%

:system32bit
rem 32-bit Windows runs the 32-bit module only.
if not defined MODULE32 goto none
call :register "%NATIVE%" "%MODULE32%" 32
exit /b %errorlevel%

:none
echo install: Morvath.ax was not found (win32\ and win64\ beside this script).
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

rem :register REGSVR32 MODULE BITS
:register
"%~1" /s "%~2"
if errorlevel 1 (
    echo install: regsvr32 could not register the %3-bit "%~2".
    exit /b 1
)
echo install: registered the %3-bit "%~2" as "Kestrane YUY2 DeInterlace".
exit /b 0
