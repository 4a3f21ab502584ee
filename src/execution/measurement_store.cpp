#include "execution/measurement_store.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "execution/result.h"

std::string FormatMeasurementLine(const std::string& bitstring, std::complex<double> amplitude,
                                  bool write_amplitude) {
  if (!write_amplitude) return bitstring;
  char real_part[50];
  char imag_part[50];
  std::snprintf(real_part, sizeof(real_part), "%.*e", 8, amplitude.real());
  std::snprintf(imag_part, sizeof(imag_part), "%.*e", 8, amplitude.imag());
  return bitstring + " " + real_part + " " + imag_part;
}

void StoreMeasurement(const MeasurementStore& store, const std::string& bitstring, std::complex<double> amplitude) {
  if (store.result != nullptr) {
    try {
      store.result->AppendBitstring(bitstring);
    } catch (const std::exception& e) {
      std::cerr << "Error storing measurement data :" << e.what()
                << "\nProvide a file in the run method to save the measurement data: run(..., file=<YOUR_FILE> )\n"
                << std::endl;
    }
  }
  if (!store.write_file || store.stream == nullptr) return;
  const std::string line = FormatMeasurementLine(bitstring, amplitude, store.write_amplitude);
  std::unique_lock<std::mutex> lock;
  if (store.output_mutex != nullptr) lock = std::unique_lock<std::mutex>(*store.output_mutex);
  try {
    *store.stream << line << '\n';
    store.stream->flush();
  } catch (const std::exception& e) {
    std::cerr << "Error Writing to file :" << e.what() << std::endl;
  }
  if (store.stream->fail() || store.stream->bad()) std::cerr << "\u274C Error: Write failed.\n";
}

void ApplyFinalLayout(const std::vector<uint64_t>& layout, std::string& bits) {
  if (layout.empty() || layout.size() < bits.size()) return;
  const std::string copy = bits;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    for (std::size_t j = 0; j < layout.size(); ++j) {
      if (layout[j] == i) {
        // The first matching entry decides; a layout entry beyond the string keeps the character.
        if (j < copy.size()) bits[i] = copy[j];
        break;
      }
    }
  }
}
