// The record a finished output gets beside it, ".NAME.done": what the
// output was made from (the input's path and a hash of its bytes, every
// render option the command and the line gave, and a hash of each file the
// render read besides: the module, the settings file, the cover), the
// output's own size, modification time and inode, and the flash check of
// what it holds. An output whose record still says all of this, both owned
// by this user, is done; anything else is rendered again (over an existing
// file only with --force). The record is written before the output is moved
// into place, so a job stopped between the two leaves a record that no
// longer matches.
#ifndef QUILLMERE_BATCH_BATCH_RECORD_H
#define QUILLMERE_BATCH_BATCH_RECORD_H

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/output_folder.h"
#include "render/render_job.h"

// ".NAME.done" for the output's leaf NAME.
std::string RecordName(const std::string &leaf);

// The SHA-256 of what fd holds from its start, in hex; nothing (errno
// set) when it cannot be read. For a regular file only.
std::optional<std::string> ContentHash(int fd);
// The same for files by their paths, not waiting on a FIFO: "sha256 HEX",
// or "not a regular file", "cannot be read (why)". A file met again with
// the same inode, size and modification time is not read again: every line
// of a catalogue names the same module.
class FileIdentities {
public:
  std::string Of(const std::filesystem::path &file);

private:
  struct Known {
    FileFacts facts;
    std::string identity;
  };
  std::map<std::string, Known> known_;
};

// The files a render of request reads besides its input, as it would find
// them: the module (the default one when none is named), the settings file
// and the cover.
std::vector<std::filesystem::path> FilesRead(const RenderRequest &request);

// What decides an output's bytes: the record without its output's part.
// options: the render options as the command line and the line gave them.
std::string RecordSource(const std::filesystem::path &input, const std::string &inputHash,
                         const std::string &options, const RenderRequest &request,
                         FileIdentities &files);

// The whole record: source, then the output's facts, then the flash check's
// verdict (which is no part of the match).
std::string RecordText(const std::string &source, const FileFacts &output,
                       const std::string &flashes);

// What a record in the folder dir says about the output leaf.
struct RecordState {
  enum class Kind {
    None,      // no record, or one that is not a regular file of ours
    Earlier,   // a record of an earlier kind, judged by modification times
    Different, // of another input, other options, or another output
    Same,      // the output is this request's
  };
  Kind kind = Kind::None;
  std::string flashes; // the verdict it keeps, for Same
  std::string why;     // for None and Different, when something is worth saying
};
RecordState ReadRecord(int dir, const std::string &leaf, const std::string &source);

// Writes the record beside leaf in dir, complete or not at all: to a
// private temporary name, then moved over the old one. Throws HostError.
void WriteRecord(int dir, const std::string &leaf, const std::string &text);

#endif
