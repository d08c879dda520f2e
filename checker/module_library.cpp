/*
 * Loads a module library, finds its QueryModule export, and judges both the file's headers and the
 * record the export returns. OpenLibrary turns to WindowsImageProblem only after LoadLibraryA has
 * failed, to put a reason beside the bare error number. The handle it stores stays open until
 * CloseLibrary, even when the export was not found. The two judging functions share no state and
 * return the first problem they meet, so the order of their tests decides which message is shown.
 */
#include "checker/module_library.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace modulecheck {

namespace fs = std::filesystem;

namespace {

// Builds a little-endian number of up to four bytes: 64 86 (hex) gives 0x8664. The cast to
// unsigned char stops a byte of 0x80 or more from being sign-extended over the higher bits. There
// is no range check here, so callers first make sure that at + size lies inside bytes.
uint32_t Little(const std::string &bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::string MachineName(uint32_t machine) {
  switch (machine) {
  case 0x8664:
    return "x86-64";
  case 0xaa64:
    return "ARM64";
  case 0x1c0:
  case 0x1c2:
  case 0x1c4:
    return "ARM";
  default:
    return fmt::format("machine {:#06x}", machine);
  }
}

} // namespace

std::optional<std::string> WindowsImageProblem(const fs::path &path) {
  // The headers and the section table: a DLL's fit in its first 64 KiB.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt; // the loader's own error says it
  }
  std::string head(65536, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  std::error_code error;
  // The real size is needed beside head, which holds at most 64 KiB: truncation is judged against
  // the file, reads against head.
  const uintmax_t size = fs::file_size(path, error);
  if (error) {
    return std::nullopt;
  }
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') {
    return "not a Windows DLL: the file does not start with a DOS header (MZ)";
  }
  constexpr size_t kDosHeader = 64;
  if (size < kDosHeader) {
    return fmt::format("truncated: {} bytes, less than a DOS header", size);
  }
  const uint32_t pe = Little(head, 0x3c, 4);
  constexpr size_t kPeHeader = 24; // the signature and the COFF header
  // The extra 2 bytes are the optional header's magic, read below. With pe = 128 the file must
  // have at least 154 bytes.
  if (pe + kPeHeader + 2 > size) {
    return fmt::format("truncated, or not a PE file: its PE header would be at byte {}, and the "
                       "file has {} bytes",
                       pe, size);
  }
  // The file is long enough here, but the header lies beyond the part that was read, so indexing
  // head would run past its end.
  if (pe + kPeHeader + 2 > head.size()) {
    return fmt::format("not a DLL a loader reads: its PE header is at byte {}", pe);
  }
  // The length 4 is given because a string built from the literal alone would stop at its first
  // NUL and hold just "PE".
  if (head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return "not a PE file: a DOS header without a PE signature (a DOS program?)";
  }
  const uint32_t machine = Little(head, pe + 4, 2);
  const uint32_t sections = Little(head, pe + 6, 2);
  const uint32_t optionalSize = Little(head, pe + 20, 2);
  const uint32_t characteristics = Little(head, pe + 22, 2);
  const uint32_t magic = Little(head, pe + kPeHeader, 2);
  // Tested before the machine, so that an x86-64 or ARM64 image is reported as 64-bit, with its
  // processor named in the message.
  if (magic == 0x20b) {
    return fmt::format("a 64-bit (PE32+, {}) DLL: a 32-bit host, as every host of this plug-in "
                       "ABI is, loads only 32-bit (PE32, x86) modules",
                       MachineName(machine));
  }
  if (magic != 0x10b) {
    return fmt::format("not a PE file a loader reads: optional header magic {:#06x}", magic);
  }
  if (machine != 0x14c) {
    return fmt::format("built for {}, not for 32-bit x86", MachineName(machine));
  }
  if ((characteristics & 0x2000) == 0) {
    return "a Windows program (.exe), not a DLL";
  }
  // Each section's bytes must be in the file.
  const size_t table = pe + kPeHeader + optionalSize;
  constexpr size_t kSection = 40;
  // Starting from the end of the section table means a file cut off inside the table is caught
  // too. The sum is 64-bit because a section's offset plus its size can exceed 32 bits.
  uint64_t end = table + uint64_t{sections} * kSection;
  // Section headers that do not lie wholly within head are skipped, which keeps the reads below in
  // bounds.
  for (uint32_t i = 0; i < sections && table + (i + 1) * kSection <= head.size(); ++i) {
    const size_t at = table + i * kSection;
    // Offset 20 holds where the section's bytes start in the file and offset 16 how many there
    // are: 0x400 and 0x200 give an end of 0x600, so a file of 1500 bytes falls short of 1536.
    end = std::max<uint64_t>(end, uint64_t{Little(head, at + 20, 4)} + Little(head, at + 16, 4));
  }
  if (end > size) {
    return fmt::format("truncated: {} bytes, and its sections run to byte {}", size, end);
  }
  return std::nullopt;
}

Library OpenLibrary(const std::string &path) {
  Library library;
#ifdef _WIN32
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    // Taken before WindowsImageProblem runs, since its file calls can replace the thread's last
    // error.
    const DWORD error = GetLastError();
    const std::optional<std::string> problem = WindowsImageProblem(path);
    library.error = problem ? fmt::format("{} (LoadLibraryA error {})", *problem, error)
                            : fmt::format("LoadLibraryA failed with error {}", error);
    return library;
  }
  library.handle = reinterpret_cast<void *>(handle);
  library.query = reinterpret_cast<QueryModuleFn>(
      reinterpret_cast<void *>(GetProcAddress(handle, "QueryModule")));
#else
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // module's symbols from resolving those of libraries loaded afterwards.
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    const char *error = dlerror();
    library.error = error != nullptr ? error : "dlopen failed";
    return library;
  }
  library.query = reinterpret_cast<QueryModuleFn>(dlsym(library.handle, "QueryModule"));
#endif
  return library;
}

void CloseLibrary(Library &library) {
  if (library.handle != nullptr) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library.handle));
#else
    dlclose(library.handle);
#endif
  }
  // Clearing the whole struct drops the query pointer, which is no longer valid, and makes a
  // second close do nothing.
  library = Library{};
}

std::optional<std::string> RecordProblem(const ModuleInfo *record) {
  if (record == nullptr) {
    return "QueryModule returned null";
  }
  const ModuleInfo &info = *record;
  if (info.displayName == nullptr) {
    return "displayName is null";
  }
  size_t length = 0;
  // The bound is tested before the byte, so at most 256 characters are read. A NUL at index 255 is
  // the last one accepted; bytes from 0x80 up pass as text.
  while (length < 256 && info.displayName[length] != '\0') {
    const auto c = static_cast<unsigned char>(info.displayName[length]);
    if (c < 0x20 || c == 0x7F) {
      return fmt::format("displayName holds the control character {:#04x} at {}", c, length);
    }
    ++length;
  }
  if (length == 256) {
    return "displayName has no NUL within 256 characters";
  }
  const std::pair<const char *, bool> callbacks[] = {
      {"onInit", info.onInit != nullptr},
      {"onRender", info.onRender != nullptr},
      {"onSaveSettings", info.onSaveSettings != nullptr},
      {"onLoadSettings", info.onLoadSettings != nullptr},
  };
  for (const auto &[name, present] : callbacks) {
    if (!present) {
      return fmt::format("{} is null", name);
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (info.reserved[i] != 0) {
      // Reserved word 0 is word 7 of the record, hence 7 + i. The value is shown as eight hex
      // digits, so 1 reads 0x00000001.
      return fmt::format("reserved word {} (record word {}) is {:#010x}, not 0", i, 7 + i,
                         static_cast<uint32_t>(info.reserved[i]));
    }
  }
  return std::nullopt;
}

} // namespace modulecheck
