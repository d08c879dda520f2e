// The checker's own files: a work folder no one else can have made or can
// enter, and copies of the module that are new files, never one already
// there under that name. Anyone may create names in the temporary folder,
// so a name that can be guessed, or a file that is opened whether or not it
// was there, lets another user point the checker's writes at a file of the
// user running it.
#ifndef QUILLMERE_CHECKER_PRIVATE_FILES_H
#define QUILLMERE_CHECKER_PRIVATE_FILES_H

#include <filesystem>
#include <optional>
#include <string>

namespace modulecheck {

// A new folder with an unguessable name beginning with prefix in the
// system's temporary folder, made by this call (never one that was there)
// and open to this user alone. Nothing, with why in error, when it cannot
// be made.
std::optional<std::filesystem::path> MakePrivateFolder(const std::string &prefix,
                                                       std::string &error);

// Copies from into a file that this call creates, readable by this user
// alone; a file, a folder or a link already under that name makes it fail.
// Returns why it failed, or nothing.
std::optional<std::string> CopyToNewFile(const std::filesystem::path &from,
                                         const std::filesystem::path &to);

} // namespace modulecheck

#endif
