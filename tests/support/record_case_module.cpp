// A module whose record is the case that QUILLMERE_RECORD_CASE names
// (record_cases.h), read at each QueryModule, so that one library serves
// every case.
#include <cstdlib>
#include <cstring>

#include "record_cases.h"

#ifdef _WIN32
#define RECORD_CASE_EXPORT extern "C" __declspec(dllexport)
#else
#define RECORD_CASE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

RECORD_CASE_EXPORT const ModuleInfo *QM_CALL QueryModule(void) {
  const char *wanted = std::getenv(recordcases::kVariable);
  for (const recordcases::RecordCase &c : recordcases::kCases) {
    if (wanted != nullptr && std::strcmp(wanted, c.name) == 0) {
      return c.noRecord ? nullptr : &c.record;
    }
  }
  return nullptr;
}
