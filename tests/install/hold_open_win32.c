/* Stands in for a running hub in the installer test: copied over an installed program
 * and started, it keeps that file in use, as any running program does. It writes
 * FOLDER\running once started and exits when FOLDER\stop appears (or after five
 * minutes, so a failed test leaves nothing behind for long). */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char running[MAX_PATH];
  char stop[MAX_PATH];
  snprintf(running, sizeof running, "%s\\running", argv[1]);
  snprintf(stop, sizeof stop, "%s\\stop", argv[1]);
  HANDLE marker =
      CreateFileA(running, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  for (int waited_ms = 0; waited_ms < 300000; waited_ms += 100) {
    if (GetFileAttributesA(stop) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(100);
  }
  return 1;
}
