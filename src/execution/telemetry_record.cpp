/*
 * Builds usage records as JSON text by appending to a string, field by field.
 * CurrentTelemetryContext gathers the process-wide values; a record builder then writes the common
 * fields, and the circuit builder adds those of one run. Quoted values pass through JsonEscape on
 * the way, while the gate map goes in as ready JSON text, in the form BuildGateMapText makes. The
 * code places commas by hand through the text given after each field, so adding or moving a last
 * field means adjusting that text.
 */
#include "execution/telemetry_record.h"

#include <unistd.h>

#include <cstdio>

#include "execution/run_settings.h"

TelemetryHostDescription& telemetry_host_description = *new TelemetryHostDescription;

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes
// there do not form one (overlong forms, surrogates and code points above
// U+10FFFF included).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  uint32_t code;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. A
  // continuation byte in lead position, or a lead above 0xF4, falls through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Written as a subtraction, which cannot wrap because i is below the size; a sequence cut off by
  // the end of the text is invalid.
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char continuation = byte(i + k);
    if ((continuation & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (continuation & 0x3F);
  }
  // Two-byte forms need no such test, since a lead of at least 0xC2 already gives 0x80 or more. E0
  // 80 80 decodes to 0 and is refused here; F4 90 80 80 decodes to 0x110000 and is refused below.
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
  return length;
}

// key, separator and quoted value, as every quoted field is written
void AppendField(std::string& out, const char* key, const char* separator, const std::string& value,
                 const char* after) {
  // Only the value is escaped; key, separator and the text after it go in as they are and must be
  // valid JSON pieces.
  out += '"';
  out += key;
  out += '"';
  out += separator;
  out += '"';
  out += JsonEscape(value);
  out += '"';
  out += after;
}

// The separators differ only in spaces, which a JSON parser ignores but a comparison of the raw
// text does not.
constexpr const char* kSepA = " : ";
constexpr const char* kSepB = ": ";
constexpr const char* kSepC = "  : ";

// The fields that both kinds of record begin with, in their order.
void AppendCommonFields(std::string& out, const TelemetryContext& context, const char* type,
                        const char* after_last) {
  const TelemetryHostDescription& host = context.host;
  AppendField(out, "key", kSepC, host.key, ",");
  AppendField(out, "type", kSepA, type, ",");
  AppendField(out, "hardware_concurrency", kSepA, host.hardware_concurrency, ", ");
  AppendField(out, "SDK_version", kSepA, host.sdk_version, ", ");
  AppendField(out, "back_end", kSepA, context.backend_name, ", ");
  // Numbers are written as quoted strings, like every other value that goes through AppendField.
  AppendField(out, "physical_memory", kSepA, std::to_string(context.physical_memory), ",");
  AppendField(out, "operating_system", kSepB, host.operating_system, ",");
  AppendField(out, "host_name", kSepB, host.host_name, ",");
  AppendField(out, "user_name", kSepB, host.user_name, ",");
  AppendField(out, "board_number", kSepB, host.board_number, ",");
  AppendField(out, "processor_name", kSepB, host.processor_name, ",");
  // The caller decides what follows the last common field: nothing when the object closes there, a
  // comma when more fields come.
  AppendField(out, "processor_speed", kSepB, host.processor_speed, after_last);
}

}  // namespace

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        // Only one byte is skipped, so the next is judged afresh and valid text after a broken
        // sequence survives: E2 82 41 becomes two replacement escapes and then A.
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

// The map's own ordering fixes the order of names, so equal counts give equal text: cx 2 and h 1
// become {"cx"  : "2","h"  : "1"}.
std::string BuildGateMapText(const std::map<std::string, int>& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, count] : counts) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += JsonEscape(name);
    out += "\"  : \"";
    out += std::to_string(count);
    out += '"';
  }
  out += '}';
  return out;
}

uint64_t HostPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 for a value it cannot give; cast to unsigned, that would turn into a huge
  // size.
  if (pages <= 0 || page_size <= 0) return 0;
  // Both factors are widened before multiplying, so a 32-bit long cannot overflow: 4194304 pages
  // of 4096 bytes give 17179869184.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

TelemetryContext CurrentTelemetryContext() {
  TelemetryContext context;
  // The texts are copied, so building the record later does not touch the shared description
  // again.
  context.host = telemetry_host_description;
  context.backend_name = GetRunSettings().ActiveBackendName();
  context.physical_memory = HostPhysicalMemory();
  context.transfer_to_cpu = GetRunSettings().transfer_to_cpu.load();
  context.double_precision = UseDoublePrecision();
  return context;
}

std::string BuildSystemInformationRecord(const TelemetryContext& context) {
  std::string out = "{";
  AppendCommonFields(out, context, "system_information", "");
  out += '}';
  return out;
}

std::string BuildCircuitInformationRecord(const TelemetryContext& context, const CircuitUsage& usage) {
  std::string out = "{";
  AppendCommonFields(out, context, "circuit_information", ",");
  // Flags are written as words, not JSON booleans, and the spelling differs by field: True or
  // False here, Yes or No for incremental_execution.
  AppendField(out, "transfer_to_cpu", kSepB, context.transfer_to_cpu ? "True" : "False", ",");
  AppendField(out, "floating_point_type", kSepB, context.double_precision ? "FP64" : "FP32", ",");
  AppendField(out, "start_time", kSepA, usage.start_time, ", ");
  AppendField(out, "end_time", kSepA, usage.end_time, ", ");
  AppendField(out, "circuit_name", kSepA, usage.circuit_name, ", ");
  AppendField(out, "qubits", kSepA, std::to_string(usage.qubits), ", ");
  AppendField(out, "shots", kSepA, std::to_string(usage.shots), ", ");
  AppendField(out, "peak_simulation_size", kSepA, std::to_string(usage.peak_simulation_size), ", ");
  AppendField(out, "circuit_complexity", kSepA, std::to_string(usage.circuit_complexity), ", ");
  AppendField(out, "threshold", kSepA, std::to_string(usage.threshold), ", ");
  // toolkit_name comes from neither argument, unlike the other values of the record.
  AppendField(out, "toolkit", kSepA, toolkit_name, ", ");
  AppendField(out, "incremental_execution", kSepA, usage.incremental_execution ? "Yes" : "No", ", ");
  AppendField(out, "accuracy_level", kSepA, std::to_string(usage.accuracy_level), ", ");
  // The gate map is an object, so it is neither quoted nor escaped; malformed text in
  // usage.gate_map would make the whole record malformed.
  out += "\"gate_map\" :";
  out += usage.gate_map.empty() ? std::string("{}") : usage.gate_map;
  out += '}';
  return out;
}
