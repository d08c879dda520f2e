#include "profile_string.h"

// Not stored yet.
void WriteProfileString(const char *, const char *, const char *, const char *) {}

void ReadProfileString(const char *, const char *, const char *fallback, char *buffer,
                       uint32_t size, const char *) {
  if (size == 0) {
    return;
  }
  uint32_t i = 0;
  for (; i + 1 < size && fallback[i] != '\0'; ++i) {
    buffer[i] = fallback[i];
  }
  buffer[i] = '\0';
}
