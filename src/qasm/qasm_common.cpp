#include "qasm/qasm_common.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "circuit/errors.h"
#include "circuit/interruption_poll.h"
#include "circuit/output_sink.h"
#include "circuit/regular_file.h"
#include "circuit/text_helpers.h"

namespace fs = std::filesystem;

namespace {

// A report shows the line of the fault; a long one (a line may be as long as
// the program, hundreds of megabytes) as a window of it, this many characters
// on either side of the caret, with "..." where the line goes on. The window
// is taken from what was read of the line and as much of the rest as it
// needs: nothing copies the line.
constexpr std::size_t kReportContext = 100;
const char kCutMark[] = "...";
// A line no longer than a window with both marks is shown whole.
constexpr std::size_t kWholeLine = 2 * kReportContext + 1 + 2 * (sizeof(kCutMark) - 1);

// The characters a report shows of its source line: printable ones (ASCII
// and well-formed UTF-8 of U+00A0 on), tab and line feed; control
// characters and bytes of no well-formed character are left out. Fed the
// line byte by byte, in order, it counts them (and keeps them, when given a
// string): the number a report prints for its place and the blanks before
// its caret are this count, so both say the same column of one line, in
// characters, however many bytes each takes.
class ShownCharacters {
 public:
  explicit ShownCharacters(std::string* kept = nullptr) : kept_(kept) {}

  void Add(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (pending_size_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        pending_[pending_size_++] = c;
        if (pending_size_ == pending_length_) {
          std::u32string decoded;
          if (DecodeUtf8(std::string(pending_, pending_size_), &decoded) && decoded[0] >= 0xA0)
            Show(pending_, pending_size_);
          pending_size_ = 0;
        }
        return;
      }
      pending_size_ = 0;  // a broken character: none of its bytes is shown
    }
    if (byte < 0x80) {
      if (byte == '\t' || byte == '\n' || (byte >= 32 && byte <= 126)) Show(&c, 1);
    } else if (byte >= 0xC2) {
      pending_[0] = c;
      pending_size_ = 1;
      pending_length_ = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    }
  }
  void Add(const std::string& text) {
    for (char c : text) Add(c);
  }
  // The characters shown so far; one begun and not ended is not among them.
  std::size_t Count() const { return count_; }

 private:
  void Show(const char* bytes, std::size_t n) {
    ++count_;
    if (kept_ != nullptr) kept_->append(bytes, n);
  }

  std::string* kept_;
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::size_t pending_length_ = 0;
  std::size_t count_ = 0;
};

// The column a report gives the character that follows `before` on its line:
// 1 plus the characters shown before it.
uint64_t ShownColumn(const std::string& before) {
  ShownCharacters shown;
  shown.Add(before);
  return shown.Count() + 1;
}

}  // namespace

std::size_t ReadOffset(const std::string& data, std::size_t position, const std::vector<int>& pushback) {
  std::size_t at = std::min(position, data.size());
  for (int c : pushback) {
    if (c == QASMSource::kEnd) continue;  // an end read ahead holds no byte
    if (at == 0) break;
    --at;
    // Within a run of line ends this may take a byte of the line end before,
    // which places the reader on the same empty line.
    if (c == QASMSource::kLineEnd && at > 0 && IsLineEndByte(data[at]) && IsLineEndByte(data[at - 1]) &&
        data[at] != data[at - 1])
      --at;
  }
  return at;
}

QASMCommon::~QASMCommon() = default;

int QASMCommon::GetChar() {
  for (;;) {
    if (!current_input) return -1;
    QASMSource& in = *current_input;
    const bool given_back = !in.pushback.empty();
    int c = in.ReadRawChar();
    ++characters_read;
    if (c == QASMSource::kLineEnd) {
      c = '\n';
    } else if (c == '\r') {
      int next = in.ReadRawChar();
      if (next != '\n') in.pushback.push_back(next);
      c = '\n';
    } else if (c == '\n') {
      int next = in.ReadRawChar();
      if (next != '\r') in.pushback.push_back(next);
    }
    in.last_char = c;
    in.can_unget = true;
    if (at_line_start) {
      at_line_start = false;
      line_text.clear();
    }
    if (c == '\n') {
      in.column_before_line_end = in.column;
      in.before_line_end_from_origin = in.column_from_origin;
      in.column = 0;
      in.column_from_origin = false;
      ++in.line;
      at_line_start = true;
      return '\n';
    }
    if (c != QASMSource::kEnd) {
      if (!line_text.Extend(static_cast<char>(c), in.SharedData())) AddToLine(in, c, given_back);
      ++in.column;
      return c;
    }
    if (include_stack.empty() || within_file) {
      ++in.column;
      return -1;
    }
    // The include ends without a line end of its own; the parent goes on
    // from where its include statement left it. The report line starts
    // afresh so that it never mixes the texts of two files.
    current_input = std::move(include_stack.back());
    include_stack.pop_back();
    current_input->can_unget = false;
    line_text.clear();
  }
}

void QASMCommon::AddToLine(const QASMSource& in, int c, bool given_back) {
  // Where the character stands in the input's text: known at once for a
  // byte of the text, and for the last character given back; of one given
  // back before others, counted back over those when they are few (a
  // long run given back that is not the input's is kept as it is).
  constexpr std::size_t kCountedBack = 64;
  std::size_t offset = LineText::kNoOffset;
  if (!given_back || in.pushback.size() <= kCountedBack) {
    const std::size_t next = in.pushback.empty() ? std::min(in.position, in.Data().size())
                                                 : ReadOffset(in.Data(), in.position, in.pushback);
    if (next > 0) offset = next - 1;
  }
  line_text.Add(static_cast<char>(c), in.SharedData(), offset);
}

SourcePlace QASMCommon::LastCharPlaceBeforePushback() const {
  const QASMSource& in = *current_input;
  const std::size_t next = ReadOffset(in.Data(), in.position, in.pushback);
  return {in.serial, next > 0 ? next - 1 : 0, in.line};
}

void QASMCommon::UngetChar() {
  if (!current_input || !current_input->can_unget) return;
  QASMSource& in = *current_input;
  int c = in.last_char;
  in.pushback.push_back(c == '\n' ? QASMSource::kLineEnd : c);
  if (c == '\n') {
    --in.line;
    in.column = in.column_before_line_end;
    in.column_from_origin = in.before_line_end_from_origin;
    at_line_start = false;  // line_text still holds the line the line end closed
  } else {
    in.ColumnBack(1);
    if (c != QASMSource::kEnd && !line_text.empty()) line_text.pop_back();
  }
  in.last_char = 0;
  in.can_unget = false;
}

void QASMCommon::PushBackText(const std::string& text) {
  if (text.empty() || !current_input) return;
  QASMSource& in = *current_input;
  int64_t line_feeds = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    in.pushback.push_back(*it == '\n' ? QASMSource::kLineEnd : static_cast<unsigned char>(*it));
    if (*it == '\n') {
      ++line_feeds;
    } else if (!line_text.empty()) {
      line_text.pop_back();
    }
  }
  if (line_feeds > 0) {
    if (in.line >= line_feeds) in.line -= line_feeds;
    at_line_start = false;
    // The reader stands on an earlier line again, after the part of it read
    // before the text: a report made there must show that line, not the
    // characters that were read on the next one.
    ReturnToEarlierLine(text);
  } else {
    in.ColumnBack(static_cast<int64_t>(text.size()));
  }
  in.can_unget = false;
}

void QASMCommon::ReturnToEarlierLine(const std::string& given_back) {
  QASMSource& in = *current_input;
  const std::string& data = in.Data();
  const std::size_t at = ReadOffset(data, in.position, in.pushback);
  // Text given back that is not what the input holds there (a token's
  // converted text) leaves the line unknown: the report then shows what the
  // reader reads of it from here on, as before.
  const bool holds_text =
      at < data.size() && (given_back[0] == '\n' ? IsLineEndByte(data[at]) : data[at] == given_back[0]);
  if (holds_text) {
    // The line's start is looked for only when a report or a column needs it.
    line_text.View(in.SharedData(), at);
    in.ColumnFrom(at);
  } else {
    line_text.clear();
    in.column = 0;
    in.column_from_origin = false;
  }
}

bool QASMCommon::NextCharJoinsWord() {
  if (AtEndOfCurrentInput()) return false;
  const int c = GetChar();
  UngetChar();
  return c != ' ' && c != '\t' && c != '\n' && c != '/';
}

int QASMCommon::PeekPastBlanks() const {
  if (!current_input) return -1;
  const QASMSource& in = *current_input;
  // The pushback is read from its back.
  for (auto it = in.pushback.rbegin(); it != in.pushback.rend(); ++it) {
    if (*it != ' ' && *it != '\t') return *it == QASMSource::kLineEnd ? '\n' : *it;
  }
  for (std::size_t i = in.position; i < in.Data().size(); ++i) {
    const char c = in.Data()[i];
    if (c != ' ' && c != '\t') return static_cast<unsigned char>(c);
  }
  return -1;
}

bool QASMCommon::DescribeOpening(const ReaderPosition& after, std::size_t length, std::string* line, uint64_t* column,
                                 uint64_t* caret_column) const {
  if (!current_input || current_input->serial != after.source_serial) return false;
  const std::string& data = current_input->Data();
  const std::size_t end = ReadOffset(data, after.position, after.pushback);
  const std::size_t open = end > length ? end - length : 0;
  const std::size_t start = current_input->LineStart(open);
  std::size_t stop = open;
  while (stop < data.size() && data[stop] != '\n' && data[stop] != '\r') ++stop;
  *column = ShownColumn(data.substr(start, open - start));
  // A long line is kept as the window a report shows of it.
  std::size_t first = start, last = stop;
  if (stop - start > kWholeLine) {
    first = open - start > kReportContext ? open - kReportContext : start;
    last = std::min(stop, std::max(open + kReportContext + 1, first + 2 * kReportContext + 1));
  }
  *line = (first > start ? kCutMark : "") + data.substr(first, last - first) + (last < stop ? kCutMark : "");
  // Of the window, in bytes: RaiseErrorAt counts its characters.
  *caret_column = static_cast<uint64_t>(open - first) + 1 + (first > start ? sizeof(kCutMark) - 1 : 0);
  return true;
}

void QASMCommon::CloseInputs() {
  // The includes read for this load go; the main input keeps its text.
  files_.reset();
  TakeBackProgramInputs();
  if (!current_input) return;
  // Everything is held in memory: releasing an input closes it. The main
  // input is the one at the front of the stack while an include is open.
  if (!include_stack.empty()) {
    current_input = std::move(include_stack.front());
    include_stack.clear();
  }
  // A line that holds an include's text would keep that text beyond the load.
  if (!line_text.OnlyOf(current_input->SharedData())) {
    const std::string line = line_text.Whole();
    line_text = line;
  }
}

void QASMCommon::RewindInput() {
  included_files = 0;
  included_bytes = 0;
  within_file = false;  // a pass starts between statements
  TakeBackProgramInputs();
  if (!current_input) return;
  if (!include_stack.empty()) {
    current_input = std::move(include_stack.front());
    include_stack.clear();
  }
  QASMSource& in = *current_input;
  in.position = 0;
  in.line = 0;
  in.column = 0;
  in.column_from_origin = false;
  in.before_line_end_from_origin = false;
  in.pushback.clear();
  in.can_unget = false;
  // The report's line is read afresh in the new pass: the last line of the
  // one before, which no line end may have closed, is no part of it.
  line_text.clear();
  at_line_start = false;
}

std::string QASMCommon::StackDepthReport() const {
  if (load_stack + kLoadStackReserve >= kLoadStackBytes) return kStackDepthReport;
  return "The stack the load was given (" + std::to_string(load_stack >> 10) +
         " kB) is too small: a load needs " + std::to_string(kLoadStackBytes >> 10) +
         " kB, and no thread with that stack could be started.";
}

void QASMCommon::SaveReaderPosition(ReaderPosition* saved) {
  if (saved == nullptr || !current_input) return;
  const QASMSource& in = *current_input;
  saved->source_serial = in.serial;
  saved->position = in.position;
  saved->line = in.line;
  saved->column = in.column;
  saved->column_origin = in.column_origin;
  saved->column_from_origin = in.column_from_origin;
  saved->before_line_end_from_origin = in.before_line_end_from_origin;
  saved->last_char = in.last_char;
  saved->can_unget = in.can_unget;
  saved->column_before_line_end = in.column_before_line_end;
  saved->pushback = in.pushback;
  // A span of the input's text: a loop saves its place on every pass, and
  // this copies no character of the line.
  saved->line_text = line_text;
  saved->at_line_start = at_line_start;
}

bool QASMCommon::RestoreReaderPosition(const ReaderPosition* saved) {
  if (saved == nullptr || !current_input || current_input->serial != saved->source_serial) return false;
  QASMSource& in = *current_input;
  in.position = saved->position;
  in.line = saved->line;
  in.column = saved->column;
  in.column_origin = saved->column_origin;
  in.column_from_origin = saved->column_from_origin;
  in.before_line_end_from_origin = saved->before_line_end_from_origin;
  in.last_char = saved->last_char;
  in.can_unget = saved->can_unget;
  in.column_before_line_end = saved->column_before_line_end;
  in.pushback = saved->pushback;
  line_text = saved->line_text;
  at_line_start = saved->at_line_start;
  return true;
}

std::string QASMCommon::TextSince(const ReaderPosition& saved) const {
  if (!current_input || current_input->serial != saved.source_serial) return std::string();
  const QASMSource& in = *current_input;
  const std::size_t from = ReadOffset(in.Data(), saved.position, saved.pushback);
  const std::size_t to = ReadOffset(in.Data(), in.position, in.pushback);
  return to > from ? in.Data().substr(from, to - from) : std::string();
}

void QASMCommon::SaveAnchoredPlace(AnchoredPlace* saved) {
  if (saved == nullptr || !current_input) return;
  SaveReaderPosition(&saved->place);
  saved->input = current_input->Twin();
}

CallerReader QASMCommon::ReadFromPlace(const AnchoredPlace& saved) {
  CallerReader caller;
  caller.depth = set_aside_.size();
  // In the input that holds the place (a call in the file that defines the
  // body, or in the body itself), the reader only moves there and back.
  if (current_input && current_input->serial == saved.place.source_serial) {
    caller.same_input = true;
    SaveReaderPosition(&caller.place);
    RestoreReaderPosition(&saved.place);
    return caller;
  }
  SetAsideReader reader;
  reader.input = std::move(current_input);
  reader.include_stack = std::move(include_stack);
  reader.line_text = std::move(line_text);
  reader.at_line_start = at_line_start;
  set_aside_.push_back(std::move(reader));
  include_stack.clear();
  line_text.clear();
  at_line_start = false;
  // A twin of its own: the place's input may have ended long ago, or be
  // read on by a caller further out.
  current_input = saved.input ? saved.input->Twin() : std::make_unique<QASMSource>(QASMSource::FromText(""));
  RestoreReaderPosition(&saved.place);
  return caller;
}

void QASMCommon::ReturnFromPlace(const CallerReader& caller) {
  if (caller.same_input) {
    RestoreReaderPosition(&caller.place);
    return;
  }
  ReturnToSetAside(caller.depth);
}

void QASMCommon::ReturnToSetAside(std::size_t depth) {
  if (depth >= set_aside_.size()) return;
  SetAsideReader& reader = set_aside_[depth];
  current_input = std::move(reader.input);
  include_stack = std::move(reader.include_stack);
  line_text = std::move(reader.line_text);
  at_line_start = reader.at_line_start;
  set_aside_.resize(depth);
}

void QASMCommon::TakeBackProgramInputs() { ReturnToSetAside(0); }

void QASMCommon::ResetReader() {
  within_file = false;
  files_.reset();
  set_aside_.clear();
  current_input.reset();
  include_stack.clear();
  included_files = 0;
  included_bytes = 0;
  line_text.clear();
  at_line_start = false;
}

void QASMCommon::StartTextInput(const std::string& text) {
  ResetReader();
  files_ = source_files ? source_files : std::make_shared<SourceFiles>();
  current_input = std::make_unique<QASMSource>(QASMSource::FromText(text));
}

bool QASMCommon::StartFileInput(const std::string& path, bool* too_large) {
  ResetReader();
  files_ = source_files ? source_files : std::make_shared<SourceFiles>();
  auto source = std::make_unique<QASMSource>();
  source->is_file = true;
  source->file_name = path;
  bool refused_for_size = false;
  SourceFiles::Text text = files_->Program(path, &refused_for_size, &source->canonical_path);
  if (too_large != nullptr) *too_large = refused_for_size;
  if (!text) return false;
  source->SetData(std::move(text));
  current_input = std::move(source);
  return true;
}

std::string QASMCommon::UnopenedFileReport(const std::string& path, bool too_large) {
  std::string report = "Error: Unable to open the file " + ValidUtf8Text(path);
  if (too_large) report += ": the file exceeds " + std::to_string(kMaxQasmSourceBytes) + " bytes.";
  return report + "\n";
}

std::string QASMCommon::IncludeBoundReport(IncludeResult result) {
  switch (result) {
    case IncludeResult::kTooDeep:
      return "The program exceeds " + std::to_string(kMaxIncludeDepth) + " nested includes.";
    case IncludeResult::kTooLarge:
      return "The include file exceeds " + std::to_string(kMaxQasmSourceBytes) + " bytes.";
    case IncludeResult::kTooMany:
      return "The program exceeds " + std::to_string(kMaxIncludedFiles) + " included files.";
    case IncludeResult::kTooManyBytes:
      return "The program exceeds " + std::to_string(kMaxIncludedBytes) + " bytes of included files.";
    default:
      return std::string();
  }
}

namespace {

std::string DirectoryOf(const std::string& file_name) {
  std::size_t slash = file_name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file_name.substr(0, slash);
}

}  // namespace

QASMCommon::IncludeResult QASMCommon::OpenInclude(const std::string& name, const std::string& include_path) {
  if (!current_input || name.empty() || name.find('\0') != std::string::npos) return IncludeResult::kNotFound;
  std::vector<std::string> roots;
  if (!include_path.empty()) roots.push_back(include_path);
  if (current_input->is_file) roots.push_back(DirectoryOf(current_input->file_name));

  // A pass opens an include with no input of this load's files only where
  // it was started without one (a reader's test): it reads alone.
  if (!files_) files_ = std::make_shared<SourceFiles>();
  for (const std::string& root : roots) {
    std::string resolved;
    if (!files_->Resolve(root, name, &resolved)) continue;

    if (current_input->canonical_path == resolved) return IncludeResult::kAlreadyOpen;
    for (const auto& parent : include_stack) {
      if (parent->canonical_path == resolved) return IncludeResult::kAlreadyOpen;
    }
    if (include_stack.size() >= kMaxIncludeDepth) return IncludeResult::kTooDeep;
    if (included_files >= kMaxIncludedFiles) return IncludeResult::kTooMany;

    bool too_large = false;
    SourceFiles::Text text = files_->Read(resolved, &too_large);
    if (too_large) return IncludeResult::kTooLarge;
    if (!text) continue;
    // What the pass may still read.
    if (text->size() > kMaxIncludedBytes - included_bytes) return IncludeResult::kTooManyBytes;
    auto source = std::make_unique<QASMSource>();
    source->is_file = true;
    source->file_name = (fs::path(root) / fs::path(name)).string();
    source->canonical_path = resolved;
    ++included_files;
    included_bytes += text->size();
    source->SetData(std::move(text));
    include_stack.push_back(std::move(current_input));
    current_input = std::move(source);
    line_text.clear();
    at_line_start = false;
    return IncludeResult::kOpened;
  }
  return IncludeResult::kNotFound;
}

uint64_t QASMCommon::CurrentColumn() const {
  return current_input ? static_cast<uint64_t>(current_input->Column()) : 0;
}

std::string QASMCommon::FormatErrorPlace(const char* line_prefix, uint64_t column) const {
  std::string place = line_prefix;
  if (!current_input) return place + "1 at character position: " + std::to_string(column);
  place += std::to_string(static_cast<uint64_t>(current_input->line + 1));
  place += " at character position: " + std::to_string(column);
  if (current_input->is_file) place += " in the file " + ValidUtf8Text(current_input->file_name);
  return place;
}

std::string QASMCommon::FormatErrorReport(const char* line_prefix, uint64_t column) const {
  const int32_t number = ErrorNumber(error_code);
  const ErrorCode code = number >= 0 && number < kErrorMessageCount ? error_code : QasmError::kNone;
  return "Error E" + std::to_string(number) + ": " + GetErrorMessage(code) + FormatErrorPlace(line_prefix, column) +
         "\n";
}

std::string QASMCommon::WarningText(ErrorCode code) const {
  const std::string& message = GetErrorMessage(code);
  int64_t line = current_input ? current_input->line : 0;
  std::string file_name = current_input ? current_input->file_name : std::string();
  // A program given as text has no file to name.
  const std::string place = file_name.empty() ? std::string() : " in the file: " + ValidUtf8Text(file_name);
  return SanitizeReportText("Warning W" + std::to_string(ErrorNumber(code)) + ": " + message + " Found in line: " +
                            std::to_string(line + 1) + place + ".\n");
}

void QASMCommon::PrintWarning(ErrorCode code) { PrintText(WarningText(code)); }

namespace {

// The current line: the part read so far, then the rest of it, read from the
// current input on demand (the end of an include must not pull its parent's
// text into the report). Of the rest only the last few hundred characters
// read are kept: the report looks at the line from left to right, within a
// window.
class ReportLine {
 public:
  ReportLine(const LineText& read, const QASMSource* input, QASMSource* rest)
      : read_(read.Read(input)), input_(rest), tail_start_(read_.size()), known_(read_.size()) {}

  // Whether the line has a character at i, reading on as far as it.
  bool Has(std::size_t i) {
    while (known_ <= i && ReadOn()) {
    }
    return i < known_;
  }

  // The character at i, which the line has; 0 for one read past and dropped.
  char At(std::size_t i) const {
    if (i < read_.size()) return read_.At(i);
    return i >= tail_start_ && i - tail_start_ < tail_.size() ? tail_[i - tail_start_] : 0;
  }

  // The first ';' at `from` or after it, looking no further than `limit`;
  // the line's end when it ends first.
  std::size_t Cut(std::size_t from, std::size_t limit) {
    std::size_t i = from;
    while (i < limit && Has(i) && At(i) != ';') ++i;
    // A column past the line's end (an include that ended on the line took
    // its text from the report) is the line's end.
    return std::min(i, known_);
  }

  // The column of the byte at `at`, which the line has read, in the shown
  // characters of the whole line (ShownCharacters).
  uint64_t ColumnOf(std::size_t at) {
    ShownCharacters shown = at > read_.size() && dropped_ ? before_tail_ : ShownCharacters();
    const std::size_t from = at > read_.size() && dropped_ ? tail_start_ : 0;
    for (std::size_t i = from; i < at && i < known_; ++i) shown.Add(At(i));
    return shown.Count() + 1;
  }

 private:
  bool ReadOn() {
    if (input_ == nullptr) return false;
    const int c = input_->ReadRawChar();
    if (c == '\n' || c == '\r' || c == QASMSource::kEnd || c == QASMSource::kLineEnd) {
      input_ = nullptr;
      return false;
    }
    tail_.push_back(static_cast<char>(c));
    ++known_;
    if (tail_.size() > 8 * kReportContext) {
      const std::size_t drop = tail_.size() - 4 * kReportContext;
      // What is let go is counted first, for the columns of what stays.
      if (!dropped_) {
        for (std::size_t i = 0; i < read_.size(); ++i) before_tail_.Add(At(i));
        dropped_ = true;
      }
      for (std::size_t i = 0; i < drop; ++i) before_tail_.Add(tail_[i]);
      tail_.erase(0, drop);
      tail_start_ += drop;
    }
    return true;
  }

  const LineText::Chars read_;  // a view's start looked for once
  QASMSource* input_;
  std::string tail_;         // of the rest: the line's characters from tail_start_ on
  std::size_t tail_start_;
  std::size_t known_;        // characters of the line read so far
  bool dropped_ = false;     // the tail let go of its first characters
  ShownCharacters before_tail_;  // then: the line up to tail_start_
};

}  // namespace

void QASMCommon::RaiseError(std::string message) {
  message = SanitizeReportText(message);
  error_text = message + "\n";
  if (!quiet) PrintText(error_text);
  CloseInputs();
  if (!quiet) message = "Error importing " + GetDialectName() + " source file.";
  throw RunTimeError(message);
}

uint64_t QASMCommon::GoToFault(bool* at_token) {
  *at_token = false;
  if (!current_input) return 0;
  QASMSource& in = *current_input;
  const std::string& data = in.Data();
  const bool at_place = fault_place.Known() && in.serial == fault_place.source &&
                        fault_place.offset < data.size() && !IsLineEndByte(data[fault_place.offset]);
  // Where the reader stands right after a line end, the fault is that
  // line's end: the report shows the line the line end closed.
  if (!at_place && at_line_start) return CurrentColumn();
  // The reader stands right after the character at fault, as after reading
  // it, or where it stood: the report reads the rest of the line from there.
  const std::size_t after = at_place ? fault_place.offset + 1 : ReadOffset(data, in.position, in.pushback);
  PutReaderAt(after);
  if (at_place) in.line = fault_place.line;
  at_line_start = false;
  *at_token = at_place;
  return static_cast<uint64_t>(in.Column());
}

void QASMCommon::PutReaderAt(std::size_t offset) {
  QASMSource& in = *current_input;
  in.position = offset;
  in.pushback.clear();
  in.can_unget = false;
  // The characters before the place are the input's own, up to it: the
  // line and the column are taken from the text when a report asks, so
  // that going to a place costs the same on a line of any length.
  in.ColumnFrom(offset);
  line_text.View(in.SharedData(), offset);
}

SourcePlace QASMCommon::ReaderPlace() const {
  if (!current_input) return SourcePlace();
  const QASMSource& in = *current_input;
  return {in.serial, ReadOffset(in.Data(), in.position, in.pushback), in.line};
}

bool QASMCommon::GoToPlace(const SourcePlace& at) {
  if (!current_input || !at.Known() || at.source != current_input->serial) return false;
  QASMSource& in = *current_input;
  const std::string& data = in.Data();
  if (at.offset > data.size()) return false;
  PutReaderAt(at.offset);
  in.line = at.line;
  in.last_char = at.offset > 0 ? static_cast<unsigned char>(data[at.offset - 1]) : '\n';
  at_line_start = at.offset == 0 || IsLineEndByte(data[at.offset - 1]);
  return true;
}

void QASMCommon::RaiseErrorAt(const std::function<std::string(uint64_t caret_column)>& report, uint64_t column,
                              bool at_token) {
  ReportLine line(line_text, current_input.get(), !at_line_start && current_input ? current_input.get() : nullptr);
  // Columns count the characters of the line from 1, so the caret goes under
  // the character at the column; column 0 (a fault at a line end) puts it
  // under the end of the statement.
  uint64_t caret = column == 0 ? ~uint64_t{0} : column;
  // Where the reader stood, the caret goes no further than the last
  // character of the statement at fault, before the first semicolon from the
  // caret on; a token's own column stands, a ";" at fault too. Of a long
  // line only as much is looked at as the window needs (the whole of it only
  // to find the statement's end that the caret has to follow).
  const bool whole = !line.Has(kWholeLine);
  const std::size_t from = column == 0 ? 0 : static_cast<std::size_t>(std::min<uint64_t>(caret - 1, SIZE_MAX / 4));
  const std::size_t reach = std::max<std::size_t>(from + kReportContext + 1, 2 * kReportContext + 1) + 1;
  if (!at_token || !line.Has(from)) {
    const std::size_t cut = line.Cut(from, column == 0 || whole ? SIZE_MAX : reach);
    if (caret > cut) caret = cut;
  }
  const std::size_t at = caret > 0 ? static_cast<std::size_t>(caret - 1) : 0;
  const std::size_t first = !whole && at > kReportContext ? at - kReportContext : 0;
  const std::size_t last = whole ? kWholeLine : std::max<std::size_t>(at + kReportContext + 1, 2 * kReportContext + 1);
  std::string part;
  for (std::size_t i = first; i < last && line.Has(i); ++i) part.push_back(line.At(i));
  const std::string lead = first > 0 ? kCutMark : "";
  const std::string shown = lead + part + (line.Has(last) ? kCutMark : "");
  // Only printable characters are shown; the caret counts those before it,
  // and so does the column the report gives: one count, in characters. An
  // empty line (a fault at the end of the input) has its caret in column 1.
  ShownCharacters window;
  window.Add(lead + part.substr(0, at - first));
  const std::string caret_line = std::string(window.Count(), ' ') + "^\n";
  const std::string message = SanitizeReportText(report(line.ColumnOf(at)));
  // The one text of the report, whoever prints it.
  error_text = message + "\n" + FilterReportLine(shown) + "\n" + caret_line;
  if (!quiet) PrintText(error_text);
  CloseInputs();
  throw RunTimeError(quiet ? error_text.substr(0, error_text.size() - 1)
                           : "Error importing " + GetDialectName() + " source file.");
}

std::string FailedLoadReport(const QASMCommon& loader, const std::exception& failure) {
  return loader.error_text.empty() ? std::string(failure.what()) + "\n" : loader.error_text;
}

std::string NonNumberParameterReport(const GateCallRecord& call, const std::vector<GateDefinition>& definitions) {
  const std::vector<double>& parameters = call.parameters;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const double p = parameters[k];
    if (std::isfinite(p)) continue;
    // A body's call of a user gate holds its definition, not its name.
    std::string gate = call.name;
    if (gate.empty() && call.definition >= 0 && static_cast<std::size_t>(call.definition) < definitions.size())
      gate = definitions[static_cast<std::size_t>(call.definition)].name;
    if (gate.empty()) gate = GetKeywordText(call.token);
    const std::string which =
        parameters.size() == 1 ? "The parameter of " + gate : "Parameter " + std::to_string(k + 1) + " of " + gate;
    return which + (std::isnan(p) ? " is NaN." : " is infinite.");
  }
  return "";
}

std::string FilterReportLine(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  ShownCharacters shown(&kept);
  shown.Add(text);
  return kept;
}

std::string SanitizeReportText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte == '\t' || byte == '\n' || (byte >= 32 && byte != 127) ? static_cast<char>(byte) : '?');
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte <= 0xDF ? 2 : 0;
    if (byte > 0xF4) length = 0;
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length >= 3) {
      unsigned char second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xE0 && second < 0xA0) valid = false;   // overlong
      if (byte == 0xED && second >= 0xA0) valid = false;  // surrogate
      if (byte == 0xF0 && second < 0x90) valid = false;   // overlong
      if (byte == 0xF4 && second >= 0x90) valid = false;  // beyond U+10FFFF
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

bool QASMCommon::InterruptCheckDue() { return interrupt_check && InterruptionPollDue(); }
