// Progress text that must appear exactly as given, without a line end of its
// own (each "\rExec: ..." line overwrites the previous one). The Python module
// installs a sink calling print(text, end=""); without one the text goes to
// standard output. Only the thread holding the interpreter lock prints.
#pragma once
#include <functional>
#include <string>

using TextSink = std::function<void(const std::string&)>;

// Installs a sink; returns the previous one.
TextSink SetProgressSink(TextSink sink);

void PrintText(const std::string& text);
