@echo off
rem Checks a package directory with lindqvar and says what its report means.
rem
rem   verify.bat DIR
rem
rem Run it from the start directory: lindqvar looks for the listed files
rem there first (then in DIR) and writes handler.ini there. LINDQVAR names
rem the program; by default lindqvar.exe beside this script.
rem
rem Exit code: 0 the files passed, 1 they did not (the reason is shown),
rem 2 there is no verdict (lindqvar did not end normally, or could not
rem write its report), or bad usage.
setlocal EnableExtensions DisableDelayedExpansion

if "%~1"=="" goto usage
if not "%~2"=="" goto usage
set "LQ=%LINDQVAR%"
if not defined LQ set "LQ=%~dp0lindqvar.exe"
if not exist "%LQ%" goto nostart

rem lindqvar is a windowed program: only /wait makes start wait for it and
rem hand on its exit code.
start "" /wait "%LQ%" "%~1"
set "STATUS=%ERRORLEVEL%"
if not "%STATUS%"=="1" goto noverdict

rem A normal end: the report was written. The verdict is line 3, and
rem only a line 3 that is exactly test=1 is a pass; the reason is line 4.
rem No other line is read for them. FOR /F ends lines at CR LF and drops
rem the CR; skip=N passes over the first N lines (none of the report's is
rem empty), and SEEN, tested when each line is handled, keeps the first
rem line after them only.
set "PASS="
set "SEEN="
for /f "usebackq skip=2 delims=" %%L in ("handler.ini") do (
  if not defined SEEN if "%%L"=="test=1" set "PASS=1"
  set "SEEN=1"
)
if defined PASS (
  echo verify: passed
  exit /b 0
)
rem The reason is echoed from the FOR variable: cmd does not parse its
rem value again, so & ! % ^ in a file name come out as they are.
set "REASON="
set "SEEN="
for /f "usebackq skip=3 tokens=1,* delims==" %%A in ("handler.ini") do (
  if not defined SEEN if "%%A"=="error" (
    set "REASON=1"
    echo verify: FAILED: %%B
  )
  set "SEEN=1"
)
if not defined REASON echo verify: FAILED: the report holds no pass and no reason
exit /b 1

:noverdict
set "WHY="
if "%STATUS%"=="0" set "WHY=a shutdown or log-off ended the run"
if "%STATUS%"=="2" set "WHY=the run broke off"
if "%STATUS%"=="3" set "WHY=the runtime aborted"
if "%STATUS%"=="4" set "WHY=the report could not be written (handler.ini is not this run's)"
if not defined WHY set "WHY=lindqvar ended abnormally"
echo verify: no verdict: %WHY% (exit code %STATUS%)
exit /b 2

:nostart
echo verify: no verdict: lindqvar could not be started: "%LQ%" does not exist
exit /b 2

:usage
echo usage: verify.bat DIR 1>&2
exit /b 2
