#include "profile_string.h"

#include <windows.h>

void WriteProfileString(const char *section, const char *key, const char *value, const char *path) {
  WritePrivateProfileStringA(section, key, value, path);
}

void ReadProfileString(const char *section, const char *key, const char *fallback, char *buffer,
                       uint32_t size, const char *path) {
  GetPrivateProfileStringA(section, key, fallback, buffer, size, path);
}
