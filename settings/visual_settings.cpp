// The four display switches in the host's INI file. The section is the
// module's display name; each switch is a key whose value is "True" or
// "False". The file is read and written afresh on every call: nothing of it
// is kept between calls, so a host or a user may edit it at any time.
#include "settings/visual_settings.h"

#include "settings/profile_string.h"
#include "settings/switch_keys.h"

#include "module/visual_state.h"

constinit const char *const settingsContactText =
    "Please report bugs and comments on the Quillmere issue tracker";

namespace {

struct SettingKey {
  const char *name;
  int32_t VisualState::*field;
  // Characters read, with the NUL: only the first one is ever looked at.
  uint32_t readSize;
};

// In the order in which they are written and read: the keys' order, which
// is not the one of the fields in VisualState.
constinit const SettingKey settingKeys[switchKeyCount] = {
    {switchKeys[0], &VisualState::resizeImageBuffer, 2},
    {switchKeys[1], &VisualState::doubleUnsizedBuffer, 2},
    {switchKeys[2], &VisualState::blendUnresized, 3},
    {switchKeys[3], &VisualState::blendResized, 3},
};

const char *SectionName() { return QueryModule()->displayName; }

} // namespace

// A switch holding anything but 0 or 1 is not written, so the file keeps
// whatever it held for it.
extern "C" int32_t QM_CALL SaveVisualSettings(const char *path) {
  const char *section = SectionName();
  WriteIniValue(section, "Bug / Comments", settingsContactText, path);
  for (const SettingKey &setting : settingKeys) {
    int32_t value = visualState.*setting.field;
    if (value == 1) {
      WriteIniValue(section, setting.name, "True", path);
    } else if (value == 0) {
      WriteIniValue(section, setting.name, "False", path);
    }
  }
  return 1;
}

// Only the first letter of a value counts: T or t switches on, F or f off,
// anything else, the default "0" of a missing key included, changes nothing.
extern "C" int32_t QM_CALL LoadVisualSettings(const char *path) {
  const char *section = SectionName();
  char readBuffer[4];
  readBuffer[0] = readBuffer[1] = readBuffer[2] = 0;
  for (const SettingKey &setting : settingKeys) {
    ReadIniValue(section, setting.name, "0", readBuffer, setting.readSize, path);
    char first = readBuffer[0];
    if (first == 'T' || first == 't') {
      visualState.*setting.field = 1;
    } else if (first == 'F' || first == 'f') {
      visualState.*setting.field = 0;
    }
  }
  return 1;
}
