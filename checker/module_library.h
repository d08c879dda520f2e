// Loading a module's library as a host does, and judging the record its
// QueryModule gives against the plug-in ABI (module/module_abi.h). The
// program's loader, the GStreamer element, the checker and the tests all
// load and judge through these, so a record that one of them takes, every
// one of them takes, and one that one refuses, every one refuses.
#ifndef QUILLMERE_CHECKER_MODULE_LIBRARY_H
#define QUILLMERE_CHECKER_MODULE_LIBRARY_H

#include <filesystem>
#include <optional>
#include <string>

#include "module/module_abi.h"

namespace modulecheck {

struct Library {
  void *handle = nullptr;
  QueryModuleFn query = nullptr; // null when the library has no such export
  std::string error;             // why the library did not load
};

// LoadLibraryA or dlopen, then the export QueryModule; error says why not.
Library OpenLibrary(const std::string &path);
void CloseLibrary(Library &library);

// Why the file cannot be a 32-bit x86 Windows DLL, from its headers: not a
// PE file, truncated, 64-bit (PE32+) or for another processor. Nothing when
// the headers are those of one. LoadLibraryA says only "error 193" for all
// of these.
std::optional<std::string> WindowsImageProblem(const std::filesystem::path &path);

// What makes a record unusable, as one line, or nothing when it is sound.
// The record's contract: a record at all; a display name that is text a
// settings file can hold as its section name, NUL-terminated (within 256
// characters, as far as a host reads), with no control characters, and
// possibly empty, since nothing in the contract asks for a letter and an
// empty section reads back as any other; the four callbacks; the five
// reserved words zero.
std::optional<std::string> RecordProblem(const ModuleInfo *record);

} // namespace modulecheck

#endif
