// Loads a visual module the way any host of this plug-in ABI does: dlopen the
// library, call its one export QueryModule, check the record (the checker's
// own record check, checker/module_library.h), and from then
// on talk to the module only through the record's callbacks.
//
// Threading: the module keeps one static state and a random generator per
// calling thread. Make every call on one thread, never two at once; calling
// from another thread gives another (but equally repeatable) sequence of
// modes and colour schemes.
#ifndef QUILLMERE_HOSTING_MODULE_LOADER_H
#define QUILLMERE_HOSTING_MODULE_LOADER_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "hosting/canvas.h"
#include "module/module_abi.h"

// The folder of the running program's file; empty when it cannot be told.
std::filesystem::path ProgramDirectory();

// Where the module is looked for when no module is named, in this order:
// next to the executable (the build tree: build/<preset>/libquillmere.so)
// and ../lib/<multiarch triplet>/quillmere/libquillmere.so relative to it (an
// installed tree).
std::filesystem::path FindModule(const std::optional<std::filesystem::path> &explicitPath);

// One loaded module. Move-only; the library stays loaded as long as the
// object lives. Each object loads the file afresh only if no other object in
// the process holds the same file: the dynamic loader shares one image, and
// so one module state, between loads of one path.
class VisualModule {
public:
  // Throws HostError naming the path when the file does not load, has no
  // QueryModule export, or its record lacks a name or a callback.
  static VisualModule Load(const std::filesystem::path &path);
  // The module linked into the program itself, as the browser build links
  // it: query is its QueryModule. Checks the record as Load does; nothing is
  // loaded or unloaded, so every such object shares the one module state.
  static VisualModule Linked(QueryModuleFn query);

  VisualModule(VisualModule &&other) noexcept;
  VisualModule &operator=(VisualModule &&other) noexcept;
  VisualModule(const VisualModule &) = delete;
  VisualModule &operator=(const VisualModule &) = delete;
  ~VisualModule();

  const std::filesystem::path &Path() const { return path_; }
  std::string DisplayName() const;
  // The record QueryModule gave, for a host that checks more of it.
  const ModuleInfo &Record() const { return *info_; }

  // A new colour scheme and the height field back to rest.
  void Init() const;
  // One frame: the module advances once per call, so the call rate is the
  // animation's speed. frame must stay valid during the call only.
  void Render(const Canvas &canvas, const AudioFrame &frame) const;
  // The module's four display switches, read from or written to an INI file.
  // The module reports no failure; a missing file leaves the switches as they
  // are.
  void LoadSettings(const std::filesystem::path &file) const;
  void SaveSettings(const std::filesystem::path &file) const;

private:
  VisualModule(void *handle, const ModuleInfo *info, std::filesystem::path path)
      : handle_(handle), info_(info), path_(std::move(path)) {}

  void *handle_ = nullptr;
  const ModuleInfo *info_ = nullptr;
  std::filesystem::path path_;
};

#endif
