// The DLL entry point of the Windows build. Linked without the C runtime's
// start files, so loading and unloading the library run nothing of ours or of
// the runtime's: every field keeps its initial value from the image.
#include <windows.h>

extern "C" BOOL WINAPI QuillmereDllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
