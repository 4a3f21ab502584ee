#include "execution/output_file.h"

#include <exception>

#include "circuit/errors.h"
#include "circuit/text_helpers.h"

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty()) return;
  const std::string refusal = "Error opening file: " + ValidUtf8Text(path);
  bool made = false;
  try {
    made = CreateDirectoryPath(path);
  } catch (const std::exception&) {
    made = false;
  }
  if (!made) throw RunTimeError(refusal);
  auto file = std::make_unique<WritableRegularFile>(path, WritableRegularFile::Mode::kAppend);
  if (file->Why() == WritableRegularFile::Refusal::kNotRegular) throw RunTimeError(refusal + " (not a regular file)");
  if (!file->IsOpen()) throw RunTimeError(refusal);
  file_ = std::move(file);
}

void OutputFile::Close() {
  if (!file_) return;
  const bool written = file_->Close();
  file_.reset();
  if (!written) throw RunTimeError("Error writing to file: " + path_);
}
