// "let" aliases of registers and bit variables, and the print statement.
#include <cmath>
#include <iomanip>
#include <sstream>

#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/openqasm.h"

namespace {

bool IsName(const Token& t) { return t.id == tok::kIdentifier || t.id == tok::kExponent; }

}  // namespace

bool OpenQASM::ExecuteLet(QuantumCircuit* circuit, Token& token, uint64_t scope_index) {
  ReadToken(token);
  if (!IsName(token)) return Fail(1, token);
  const std::string alias = token.text;
  if (!LookupSymbol(alias, scope_index != 0, false)) return false;
  if (scope_index >= scopes.size()) scope_index = scopes.size() - 1;
  if (scopes[scope_index].Find(alias)) return Fail(2, token);
  ReadToken(token);
  if (token.id != tok::kEquals) return Fail(53, token);
  ReadToken(token);
  // Which kind of alias the first source decides.
  auto find_register = [&](const std::string& name, int64_t& k, int64_t& p, int64_t& n) {
    for (k = static_cast<int64_t>(scopes.size()) - 1; k >= 0; --k) {
      const auto& regs = scopes[static_cast<std::size_t>(k)].registers;
      for (std::size_t e = 0; e < regs.size(); ++e)
        if (regs[e].name == name) {
          p = static_cast<int64_t>(e);
          n = regs[e].size;
          return true;
        }
    }
    return false;
  };
  auto find_bits = [&](const std::string& name, int64_t& k, int64_t& p, int64_t& n) {
    for (k = static_cast<int64_t>(scopes.size()) - 1; k >= 0; --k) {
      const auto& vars = scopes[static_cast<std::size_t>(k)].variables;
      for (std::size_t e = 0; e < vars.size(); ++e)
        if (vars[e]->name == name && vars[e]->type == dtype::kBit) {
          p = static_cast<int64_t>(e);
          n = vars[e]->count;
          return true;
        }
    }
    return false;
  };
  int64_t k = 0, p = 0, n = 0;
  if (!IsName(token)) return Fail(1, token);
  const bool quantum = find_register(token.text, k, p, n);
  if (!quantum && !find_bits(token.text, k, p, n)) return Fail(1, token);
  std::vector<AliasPart> parts;
  int64_t total = 0;
  for (;;) {
    AliasPart part;
    part.name = token.text;
    part.index = p;
    part.scope = k;
    ReadToken(token);
    if (token.id == tok::kLeftBracket) {
      IndexListResult list = ParseIndexList(circuit, token, n, quantum ? 26 : 41);
      if (!list.ok) return false;
      if (list.indices.empty()) return Fail(23, token);
      for (int64_t i : list.indices) part.elements.push_back(static_cast<uint64_t>(i));
      ReadToken(token);
    } else {
      for (int64_t i = 0; i < n; ++i) part.elements.push_back(static_cast<uint64_t>(i));
    }
    total += static_cast<int64_t>(part.elements.size());
    parts.push_back(std::move(part));
    if (token.id == tok::kSemicolon) break;
    if (token.id != tok::kIncrement) return Fail(54, token);
    ReadToken(token);
    if (!IsName(token)) return Fail(quantum ? 29 : 55, token);
    if (!(quantum ? find_register(token.text, k, p, n) : find_bits(token.text, k, p, n)))
      return Fail(quantum ? 29 : 55, token);
  }
  if (quantum) {
    RegisterEntry entry;
    entry.name = alias;
    entry.size = total;
    entry.kind = 1;
    entry.parts = std::move(parts);
    scopes[scope_index].registers.push_back(std::move(entry));
  } else {
    auto variable = std::make_unique<ClassicalVariable>(dtype::kBit, alias, false, std::vector<int64_t>{total}, 0);
    variable->is_alias = true;
    variable->parts = std::move(parts);
    scopes[scope_index].variables.push_back(std::move(variable));
  }
  return true;
}

bool OpenQASM::ExecutePrint(QuantumCircuit* circuit, Token& token) {
  if (!measured_clbits.empty() && backend != nullptr) {
    try {
      RunForClassicalValues(circuit);
    } catch (const std::exception&) {
      if (pending_interrupt_) throw;
      return false;
    }
  }
  ReadToken(token);
  if (token.id != tok::kLeftParen) return Fail(4, token);
  std::ostringstream out;
  LocalVariables none;
  ReadToken(token);
  while (token.id != tok::kRightParen) {
    if (token.id == tok::kEndOfInput) return Fail(6, token);
    if (token.id == tok::kIdentifier && token.value == kStringLiteralMark) {
      // Only string literals print as text, with \n, \t and \\ read as escapes.
      const std::string& s = token.text;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char c = s[i + 1];
          if (c == 'n' || c == 't' || c == '\\') {
            out << (c == 'n' ? '\n' : c == 't' ? '\t' : '\\');
            ++i;
            continue;
          }
        }
        out << s[i];
      }
      ReadToken(token);
    } else if (token.id == tok::kIdentifier && LookupVariable(token.text) != nullptr &&
               LookupVariable(token.text)->count > 1) {
      ClassicalVariable& v = *LookupVariable(token.text);
      std::vector<uint64_t> elements;
      ReadToken(token);
      if (token.id == tok::kLeftBracket) {
        try {
          current_token = token;
          elements = ParseSliceIndices(circuit, v.dims);
        } catch (const std::exception&) {
          if (pending_interrupt_) throw;
          return false;
        }
        ReadToken(token);
      } else {
        for (int64_t i = 0; i < v.count; ++i) elements.push_back(static_cast<uint64_t>(i));
      }
      if (v.type == dtype::kBit) {
        RefreshMeasuredBits(circuit, v, elements);
        for (auto e = elements.rbegin(); e != elements.rend(); ++e) out << (ReadBit(&v, *e) ? '1' : '0');
      } else {
        out << '{';
        for (std::size_t j = 0; j < elements.size(); ++j) {
          if (j) out << " ,";
          auto scalar = std::make_unique<ClassicalVariable>(dtype::kFloat64, "", true, std::vector<int64_t>{1}, 64);
          switch (v.type) {
            case dtype::kInt: out << v.storage.GetInt(elements[j]); break;
            case dtype::kUint: out << v.storage.GetUint(elements[j]); break;
            case dtype::kBool: out << (v.storage.GetBool(elements[j]) ? "True" : "False"); break;
            case dtype::kComplex32:
            case dtype::kComplex64: {
              std::complex<double> c = v.type == dtype::kComplex32
                                           ? std::complex<double>(v.storage.GetComplexFloat(elements[j]))
                                           : v.storage.GetComplexDouble(elements[j]);
              out << std::scientific << std::setprecision(17) << '(' << c.real() << ',' << c.imag() << ')';
              break;
            }
            case dtype::kAngle:
              out << std::setprecision(17) << AngleToRadians(v.storage.GetAngle(elements[j]));
              break;
            default:
              ConvertElement(v, elements[j], *scalar, 0);
              out << std::scientific << std::setprecision(17) << scalar->storage.GetDouble(0);
          }
        }
        out << '}';
      }
    } else if (token.id == tok::kIdentifier && LookupVariable(token.text) == nullptr) {
      return Fail(18, token);  // neither a string nor a variable
    } else {
      // Any expression, scalars and single elements included.
      ClassicalVariable* v = token.id == tok::kIdentifier ? LookupVariable(token.text) : nullptr;
      if (v != nullptr && v->type == dtype::kBit) {
        ArrayEvalResult<uint8_t> bits = EvaluateBitArrayExpression(circuit, token, none);
        if (!bits.ok) return false;
        const std::size_t n = std::min<std::size_t>(bits.values.size(), static_cast<std::size_t>(v->count));
        for (std::size_t i = n; i-- > 0;) out << (bits.values[i] ? '1' : '0');
      } else {
        RealResult r = EvaluateRealExpression(circuit, token, none);
        if (!r.ok) return false;
        out << std::defaultfloat << std::setprecision(6) << r.value;
      }
      ReadToken(token);
    }
    if (token.id == tok::kComma) {
      ReadToken(token);
    } else if (token.id != tok::kRightParen) {
      return Fail(7, token);
    }
  }
  ReadToken(token);
  if (token.id != tok::kSemicolon) return Fail(9, token);
  // Text reaches Python only from the caller's thread.
  if (!on_shot_thread) PrintLine(out.str());
  return true;
}
