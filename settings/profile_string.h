// The two INI operations the settings callbacks rely on. On Windows they are
// the system's profile-string functions; elsewhere a small layer of our own
// with the same behaviour, so that a file moves between the two builds.
//
// What both builds do alike:
// - section and key names match without regard to letter case (ASCII), and
//   whitespace around names, around "=" and around values does not count;
// - the first section of a name is the only one searched, and the first key
//   of a name in it is the one read and replaced;
// - a key written without "=" reads as missing and a write gives it its
//   value; a value enclosed in one pair of matching quotes reads without them.
// A null path stands for a file that is missing and cannot be written.
#ifndef QUILLMERE_PROFILE_STRING_H
#define QUILLMERE_PROFILE_STRING_H

#include <cstdint>

// Stores value under key in section of the file at path, creating the file,
// the section or the key when missing and replacing an existing value. value
// is one line of text. A write that fails leaves the file as it was.
void WriteIniValue(const char *section, const char *key, const char *value, const char *path);

// Copies the key's value into buffer, at most size - 1 characters and a NUL;
// copies fallback instead when the file, the section or the key is missing.
// An empty value reads as an empty text. size 0 leaves buffer untouched.
void ReadIniValue(const char *section, const char *key, const char *fallback, char *buffer,
                  uint32_t size, const char *path);

#endif
