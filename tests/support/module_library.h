// Opens the built module the way a host does, through the checker's loader
// and record check (checker/module_library.h): load the library, find
// QueryModule, judge the record, and from then on only the record. Each
// load of the shared library has its own state, fresh from the image.
#ifndef QUILLMERE_TESTS_MODULE_LIBRARY_H
#define QUILLMERE_TESTS_MODULE_LIBRARY_H

#include <string>

#include "checker/module_library.h"
#include "module/module_abi.h"

// query is null, and error says why, when the library does not load, has no
// QueryModule or gives a record that the record check refuses.
using LoadedModule = modulecheck::Library;

LoadedModule OpenModule(const std::string &path);
void CloseModule(LoadedModule &module);

// Path of the module built beside the tests.
std::string BuiltModulePath();

// A load with state fresh from the image: the built module is copied to a
// file of its own first, so no earlier load in this process is reused.
LoadedModule OpenFreshModule();

#endif
