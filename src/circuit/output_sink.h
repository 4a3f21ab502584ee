// Where the core prints user-visible text. The Python module installs sinks
// that forward to Python's print; C++ tests install ones that capture text.
// The sinks are called only on the thread that holds the interpreter lock.
#pragma once
#include <functional>
#include <string>

using OutputSink = std::function<void(const std::string&)>;

// Installs the line sink; returns the previous one.
OutputSink SetOutputSink(OutputSink sink);

// One call of Python's print: the text followed by a line feed.
void PrintLine(const std::string& text);

// Installs the sink for text printed exactly as given, without a line end of
// its own (progress lines such as "\rExec: ..." overwrite each other); returns
// the previous one.
OutputSink SetTextSink(OutputSink sink);

// print(text, end=""); without a sink the text goes to standard output.
void PrintText(const std::string& text);
