#include "execution/output_file.h"

#include <exception>

#include "circuit/errors.h"
#include "circuit/text_helpers.h"
#include "execution/run_options.h"

OutputFile::OutputFile(const RunOptions& options)
    : OutputFile(options.file, options.file_named.empty() ? options.file : options.file_named) {}

OutputFile::OutputFile(const std::string& path, const std::string& named) : path_(path) {
  if (path.empty()) return;
  const std::string refusal = "Error opening file: " + ValidUtf8Text(path);
  bool made = false;
  try {
    made = CreateDirectoryPath(named);
  } catch (const std::exception&) {
    made = false;
  }
  if (!made) throw RunTimeError(refusal);
  auto file = std::make_unique<WritableRegularFile>(named, WritableRegularFile::Mode::kAppend);
  if (file->Why() == WritableRegularFile::Refusal::kNotRegular) throw RunTimeError(refusal + " (not a regular file)");
  if (!file->IsOpen()) throw RunTimeError(refusal);
  file_ = std::move(file);
}

void OutputFile::FailWrite() { throw RunTimeError("Error writing to file: " + ValidUtf8Text(path_)); }

void OutputFile::AppendLine(const std::string& line) {
  if (!file_) return;
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  // Lines that never reached the file must not end in a successful run.
  if (!file_->AppendWhole(whole)) FailWrite();
}

void OutputFile::Close() {
  if (!file_) return;
  const bool written = file_->Close();
  file_.reset();
  if (!written) FailWrite();
}

void NameOutputFile(RunOptions& options, const CallDirectory& directory) {
  if (options.file.empty() || !options.file_named.empty()) return;
  // A relative name stands for the file under the call's directory: the
  // absolute name keeps to it, as the name a run opened at once would.
  const std::string named = directory.Anchored(options.file);
  OutputFile(options.file, named).Close();
  options.file_named = named;
}
