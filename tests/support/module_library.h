// Opens the built module the way a host does: load the library, find
// QueryModule, and from then on only the record. Each load of the shared
// library has its own state, fresh from the image.
#ifndef QUILLMERE_TESTS_MODULE_LIBRARY_H
#define QUILLMERE_TESTS_MODULE_LIBRARY_H

#include <string>

#include "module/module_abi.h"

struct LoadedModule {
  void *handle = nullptr;
  QueryModuleFn query = nullptr;
  std::string error;
};

LoadedModule OpenModule(const std::string &path);
void CloseModule(LoadedModule &module);

// Path of the module built beside the tests.
std::string BuiltModulePath();

// A load with state fresh from the image: the built module is copied to a
// file of its own first, so no earlier load in this process is reused.
LoadedModule OpenFreshModule();

#endif
