// Saves and checks settings files for the check between the two builds: one
// build saves a folder of files, the other loads them and says whether every
// file gives back what was saved.
//
//   settings_tool save FOLDER    one file per combination of the four switches,
//                                each alone and beside the host's own sections
//   settings_tool check FOLDER   loads them all; exit status 1 on any mismatch
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "module_state.h"
#include "settings/profile_string.h"

namespace {

// A file as a host might leave it before the module first saves into it.
const char *const hostFile = "; the host's own settings\r\n"
                             "[Host]\r\n"
                             "volume = 11\r\n"
                             "\r\n"
                             "[Quillmere :: drelk (v1.0b) {lite}]\r\n"
                             "Resize Image Buffer=1\r\n"
                             "\r\n"
                             "[Host Window]\r\n"
                             "left=10\r\n";

void SetSwitches(int bits) {
  visualState.resizeImageBuffer = bits & 1;
  visualState.doubleUnsizedBuffer = (bits >> 1) & 1;
  visualState.blendUnresized = (bits >> 2) & 1;
  visualState.blendResized = (bits >> 3) & 1;
}

int Switches() {
  return visualState.resizeImageBuffer | visualState.doubleUnsizedBuffer << 1 |
         visualState.blendUnresized << 2 | visualState.blendResized << 3;
}

std::string FilePath(const std::string &folder, const char *kind, int bits) {
  return folder + "/" + kind + "-" + std::to_string(bits) + ".ini";
}

bool Check(const std::string &path, int bits) {
  SetSwitches(15 - bits);
  LoadVisualSettings(path.c_str());
  if (Switches() != bits) {
    std::printf("%s: saved switches %d, loaded %d\n", path.c_str(), bits, Switches());
    return false;
  }
  return true;
}

bool CheckHostValue(const std::string &path, const char *section, const char *key,
                    const char *expected) {
  char value[32];
  ReadIniValue(section, key, "<missing>", value, sizeof value, path.c_str());
  if (std::strcmp(value, expected) != 0) {
    std::printf("%s: [%s] %s reads \"%s\", not \"%s\"\n", path.c_str(), section, key, value,
                expected);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: settings_tool save|check FOLDER\n");
    return 2;
  }
  const std::string command = argv[1];
  const std::string folder = argv[2];
  ResetModuleState();
  bool ok = true;
  for (int bits = 0; bits < 16; ++bits) {
    const std::string alone = FilePath(folder, "alone", bits);
    const std::string beside = FilePath(folder, "beside-host", bits);
    if (command == "save") {
      std::ofstream(beside, std::ios::binary) << hostFile;
      SetSwitches(bits);
      SaveVisualSettings(alone.c_str());
      SaveVisualSettings(beside.c_str());
    } else if (command == "check") {
      ok = Check(alone, bits) && ok;
      ok = Check(beside, bits) && ok;
      ok = CheckHostValue(beside, "Host", "volume", "11") && ok;
      ok = CheckHostValue(beside, "Host Window", "left", "10") && ok;
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
    }
  }
  return ok ? 0 : 1;
}
