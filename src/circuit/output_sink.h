// Where the core prints user-visible text. The Python module installs a sink
// that forwards to Python's print; C++ tests install one that captures text.
// The sink is called only on the thread that holds the interpreter lock.
#pragma once
#include <functional>
#include <string>

using OutputSink = std::function<void(const std::string&)>;

// Installs a sink; returns the previous one.
OutputSink SetOutputSink(OutputSink sink);

// One call of Python's print: the text followed by a line feed.
void PrintLine(const std::string& text);
