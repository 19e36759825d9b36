/* naiveload.c: the library-search tests' control: a program without any hardening that
   loads each library named on its command line by its bare name, as a careless program
   would. The planted libraries must load here, or the tests could not see them at all. */
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show) {
  (void)instance, (void)previous, (void)line, (void)show;
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL) return 2;
  int missing = 0;
  for (int i = 1; i < count; i++)
    if (LoadLibraryW(arguments[i]) == NULL) missing++;
  LocalFree(arguments);
  return missing;
}
