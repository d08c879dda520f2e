// The two INI operations the settings callbacks rely on. On Windows they are
// the system's profile-string functions; elsewhere a small layer of our own
// with the same behaviour, so that a file moves between the two builds.
#ifndef QUILLMERE_PROFILE_STRING_H
#define QUILLMERE_PROFILE_STRING_H

#include <cstdint>

// Stores value under key in section of the file at path, creating the file,
// the section or the key when missing and replacing an existing value.
void WriteProfileString(const char *section, const char *key, const char *value, const char *path);

// Copies the key's value into buffer, at most size - 1 characters and a NUL;
// copies fallback instead when the file, the section or the key is missing.
void ReadProfileString(const char *section, const char *key, const char *fallback, char *buffer,
                       uint32_t size, const char *path);

#endif
