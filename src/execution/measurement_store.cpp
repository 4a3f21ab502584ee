#include "execution/measurement_store.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "circuit/errors.h"
#include "circuit/text_helpers.h"
#include "engine/engine_class.h"
#include "execution/output_file.h"
#include "execution/result.h"
#include "execution/run_preparation.h"

const char* AmplitudeBitstringFault(const std::string& bits, uint64_t num_qubits) {
  if (bits.size() != num_qubits) return kInvalidMeasurementString;
  for (char c : bits) {
    if (c != '0' && c != '1') return "Invalid characters in measurement string";
  }
  return nullptr;
}

std::complex<double> StoredBitsAmplitude(EngineClass& engine, const std::string& stored) {
  if (const char* fault = AmplitudeBitstringFault(stored, engine.GetNumberOfQubits())) throw RunTimeError(fault);
  return engine.GetAmplitude(stored);
}

std::string FormatMeasurementLine(const std::string& bitstring, std::complex<double> amplitude,
                                  bool write_amplitude) {
  if (!write_amplitude) return bitstring;
  return bitstring + " " + FormatDouble(amplitude.real(), std::chars_format::scientific, 8) + " " +
         FormatDouble(amplitude.imag(), std::chars_format::scientific, 8);
}

void StoreMeasurement(const MeasurementStore& store, const std::string& measured, std::complex<double> amplitude) {
  std::string mapped;
  if (store.shot_output != nullptr) mapped = (*store.shot_output)(measured);
  const std::string& bitstring = store.shot_output != nullptr ? mapped : measured;
  // What the result keeps of the shot is made first, and the room for it: a
  // shot whose bits find no memory ends the run before its line is written.
  // Then the line: a shot whose line the file does not take ends the run
  // unstored. So a job that ends either way counts the shots its file holds,
  // on every road. (The file may hold more: shots beyond the result's limit
  // still get their lines.)
  std::string kept;
  if (store.result != nullptr) {
    kept = bitstring;
    store.result->ReserveBitstring();
  }
  if (store.file != nullptr && store.file->IsOpen()) {
    const std::string line = FormatMeasurementLine(bitstring, amplitude, store.write_amplitude);
    std::unique_lock<std::mutex> lock;
    if (store.output_mutex != nullptr) lock = std::unique_lock<std::mutex>(*store.output_mutex);
    store.file->AppendLine(line);
  }
  if (store.result != nullptr) store.result->AppendReservedBitstring(std::move(kept));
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
