// Records right and wrong, and what every judge of a record must say of
// each: the program's loader, the checker's record-fields check, the
// GStreamer element and the tests' own loader. The library record_cases
// (record_case_module.cpp) hands out the record that QUILLMERE_RECORD_CASE
// names, so that each judge meets it as a host would, through a file.
#ifndef QUILLMERE_TESTS_SUPPORT_RECORD_CASES_H
#define QUILLMERE_TESTS_SUPPORT_RECORD_CASES_H

#include <array>
#include <ostream>

#include "module/module_abi.h"

namespace recordcases {

inline constexpr const char *kVariable = "QUILLMERE_RECORD_CASE";

inline void QM_CALL Init() {}
inline int32_t QM_CALL Render(Pixel *, int32_t, int32_t, int32_t, const AudioFrame *) { return 1; }
inline int32_t QM_CALL Settings(const char *) { return 1; }

// 300 letters and then the NUL: longer than any host reads a name.
struct LongName {
  char text[301];
};
constexpr LongName MakeLongName() {
  LongName name{};
  for (int i = 0; i < 300; ++i) {
    name.text[i] = 'a';
  }
  return name;
}
inline constexpr LongName kLongName = MakeLongName();

struct RecordCase {
  const char *name;
  bool noRecord; // QueryModule returns null
  ModuleInfo record;
  const char *verdict; // a part of the refusal; nullptr: the record is sound
};

inline void PrintTo(const RecordCase &c, std::ostream *out) { *out << c.name; }

constexpr ModuleInfo Sound(const char *displayName) {
  return ModuleInfo{0, displayName, 3, Init, Render, Settings, Settings, {0, 0, 0, 0, 0}};
}

constexpr ModuleInfo With(ModuleInfo record, auto change) {
  change(record);
  return record;
}

inline constexpr std::array<RecordCase, 10> kCases = {{
    {"sound", false, Sound("Sound"), nullptr},
    // The contract asks for NUL-terminated text, also the settings file's
    // section name; an empty text is one, and its section "[]" reads back.
    {"empty_name", false, Sound(""), nullptr},
    {"eight_bit_name", false, Sound("Caf\xe9 \xab 1 \xbb"), nullptr},
    {"no_record", true, Sound("Sound"), "QueryModule returned null"},
    {"no_name", false, Sound(nullptr), "displayName is null"},
    {"line_break_in_name", false, Sound("Two\nLines"), "control character 0x0a"},
    {"name_past_256", false, Sound(kLongName.text), "no NUL within 256"},
    {"no_render", false, With(Sound("Sound"), [](ModuleInfo &r) { r.onRender = nullptr; }),
     "onRender is null"},
    {"no_load_settings", false,
     With(Sound("Sound"), [](ModuleInfo &r) { r.onLoadSettings = nullptr; }),
     "onLoadSettings is null"},
    {"reserved_word", false, With(Sound("Sound"), [](ModuleInfo &r) { r.reserved[4] = 1; }),
     "reserved word 4"},
}};

} // namespace recordcases

#endif
