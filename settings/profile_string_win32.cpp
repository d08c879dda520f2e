#include "settings/profile_string.h"

#include <windows.h>

// A null path would make the system functions use the Windows folder's
// win.ini instead; here it means a file that is missing and cannot be written.
void WriteIniValue(const char *section, const char *key, const char *value, const char *path) {
  if (path == nullptr) {
    return;
  }
  WritePrivateProfileStringA(section, key, value, path);
}

void ReadIniValue(const char *section, const char *key, const char *fallback, char *buffer,
                  uint32_t size, const char *path) {
  if (path == nullptr) {
    if (buffer != nullptr && size > 0) {
      uint32_t i = 0;
      for (; fallback != nullptr && i + 1 < size && fallback[i] != '\0'; ++i) {
        buffer[i] = fallback[i];
      }
      buffer[i] = '\0';
    }
    return;
  }
  GetPrivateProfileStringA(section, key, fallback, buffer, size, path);
}
