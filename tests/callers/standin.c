/* A stand-in for lindqvar.exe in the NSIS caller test: it writes the
 * report it was built with to handler.ini in its current directory, as
 * lindqvar does, and then ends the way it was built to:
 *
 *   -DREPORT="..."   the report's bytes (none written without it)
 *   -DEXIT_CODE=N    ends with ExitProcess(N)
 *   -DTERMINATE=N    ends with TerminateProcess on itself, code N, as
 *                    taskkill /F (code 1) or a crash would
 *   -DHANG           writes standin.ready in its current directory and
 *                    waits to be killed from outside
 */
#include <windows.h>

#if defined(REPORT) || defined(HANG)
static void write_file(const char *name, const char *bytes, DWORD size) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE) ExitProcess(90);
  if (!WriteFile(file, bytes, size, &written, NULL) || written != size) ExitProcess(91);
  CloseHandle(file);
}
#endif

int main(void) {
#ifdef REPORT
  static const char report[] = REPORT;
  write_file("handler.ini", report, (DWORD)(sizeof report - 1));
#endif
#if defined(HANG)
  write_file("standin.ready", "", 0);
  for (;;) Sleep(1000);
#elif defined(TERMINATE)
  TerminateProcess(GetCurrentProcess(), (UINT)(TERMINATE));
  return 94;
#else
  ExitProcess(EXIT_CODE);
#endif
}
