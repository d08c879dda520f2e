/* A library that exports QueryModule, but whose record has no render
 * callback: the loader must refuse it rather than call through null. */
#include "module/module_abi.h"

static void Init(void) {}

static const ModuleInfo record = {0, "incomplete", 3, Init, NULL, NULL, NULL, {0}};

QM_EXPORT const ModuleInfo *QM_CALL QueryModule(void) { return &record; }
