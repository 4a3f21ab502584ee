/*
 * Turns the index text after a variable's name into a Selection, and reads bits and tags back out
 * of that selection. Parsing pulls tokens from the EvalContext and settles on one mode; the
 * readers of a selection then go by that mode and the variable's type code and look at no token. A
 * Selection holds a bare pointer to its variable, so the variable must outlive it. SelectionBits
 * and SelectionTag do not call RefreshSelection, which is left to their caller. Refusals leave by
 * exception, those of parsing with an error code in the context.
 */
#include "qasm3/eval/variable_operand.h"

#include <stdexcept>

#include "circuit/text_helpers.h"
#include "qasm3/eval/value_encodings.h"

using namespace tok;

namespace {
// Bits per element, at most 64 (the widest pattern an element holds).
int64_t ElementWidth(const ClassicalVariable& var, uint64_t element) {
  // Each angle element carries its own width, while other types share the variable's. A width of 0
  // or above 64 counts as 64, so a position checked against the result can be used as a shift of a
  // 64-bit pattern.
  if (TypeCode(var) == dtype::kAngle) {
    const uint64_t w = var.storage.GetAngle(element).width;
    return w > 0 && w <= 64 ? static_cast<int64_t>(w) : 64;
  }
  return var.width > 0 && var.width <= 64 ? var.width : 64;
}

// `bound` is an element's width or a variable's bit count. The positions come back in the order
// the list gives them, which later becomes the order of the selected bits.
std::vector<uint64_t> ParseBitPositions(EvalContext& ctx, QuantumCircuit* circuit, int64_t bound) {
  IndexListResult r = ctx.ParseIndexList(circuit, bound, QasmError::kInvalidArrayIndex);
  if (!r.ok) {
    // An index the parser refused keeps the parser's code (kInvalidArrayIndex out of range).
    if (ctx.GetErrorCode() == QasmError::kNone) ctx.SetErrorCode(QasmError::kInvalidParameter);
    FailKeepingCode("Invalid Parameter");
  }
  std::vector<uint64_t> out;
  for (int64_t i : r.indices) {
    // Refusing negatives here keeps the cast below from turning one into a huge position.
    if (i < 0 || i >= bound) FailWith(ctx, QasmError::kInvalidArrayIndex, "Invalid array index");
    out.push_back(static_cast<uint64_t>(i));
  }
  ctx.AdvanceToken();  // past "]"
  return out;
}

// An int is cast and not masked: -1 comes back with all 64 bits set whatever its declared width,
// so callers apply ElementWidth themselves.
uint64_t ElementPattern(const ClassicalVariable& var, uint64_t element) {
  switch (TypeCode(var)) {
    case dtype::kInt: return static_cast<uint64_t>(var.storage.GetInt(element));
    case dtype::kUint: return var.storage.GetUint(element);
    case dtype::kAngle: return var.storage.GetAngle(element).value;
    default: throw std::out_of_range("Array index out of range");
  }
}
}  // namespace

// Each further index part selects among what the previous one left. With dims {2, 3}, `a[1][0]`
// first leaves elements {3, 4, 5} of shape {3}; the second part gives 0 within that shape, which
// is element 3. The current token must be a bracket on entry: without one the result has no
// elements, yet IsElement() holds.
ArrayIndex ParseArrayIndex(EvalContext& ctx, QuantumCircuit* circuit, const ClassicalVariable& var) {
  ArrayIndex out;
  std::vector<int64_t> dims = var.dims;
  bool first = true;
  while (ctx.CurrentToken().id == kLeftBracket) {
    const std::vector<uint64_t> flat = ctx.ParseSliceIndices(circuit, dims);
    if (first) {
      out.elements = flat;
    } else {
      std::vector<uint64_t> within;
      within.reserve(flat.size());
      // f counts within the sub-array selected so far, not within the variable, so it has to be
      // mapped through out.elements.
      for (uint64_t f : flat) within.push_back(out.elements[f]);
      out.elements = std::move(within);
    }
    first = false;
    out.shape = ctx.LastSliceShape();
    dims = out.shape;
    ctx.AdvanceToken();  // past "]"
    if (out.IsElement()) break;
  }
  for (uint64_t i : out.elements)
    if (i >= static_cast<uint64_t>(var.count)) FailWith(ctx, QasmError::kInvalidArrayIndex, "Invalid array index");
  return out;
}

Selection ParseSelection(EvalContext& ctx, QuantumCircuit* circuit, const ClassicalVariable& var) {
  Selection sel;
  sel.var = &var;
  const uint32_t t = TypeCode(var);
  if (ctx.CurrentToken().id != kLeftBracket) {
    ctx.SetLastOperand(t, var.dims);
    return sel;
  }
  // An index part selects at least one bit (the index list refuses one of
  // none), so no selection falls back to the whole variable.
  if ((t == dtype::kInt || t == dtype::kUint || t == dtype::kAngle) && !var.IsArray()) {
    sel.indices = ParseBitPositions(ctx, circuit, ElementWidth(var, 0));
    // This stays kBits even for a single position, since kElement would name the whole number.
    // `element` keeps its default 0, the one element of a scalar.
    sel.mode = Selection::kBits;
    return sel;
  }
  if (t == dtype::kBit) {
    const std::vector<uint64_t> list = ParseBitPositions(ctx, circuit, var.count);
    // A single bit goes into `element` and leaves `indices` empty, so readers must check the mode
    // before using either.
    if (list.size() == 1) {
      sel.mode = Selection::kElement;
      sel.element = list[0];
    } else {
      sel.mode = Selection::kElements;
      sel.indices = list;
    }
    return sel;
  }
  ArrayIndex index = ParseArrayIndex(ctx, circuit, var);
  if (!index.IsElement()) {
    // A sub-array, of however many elements.
    ctx.SetLastOperand(t, index.shape);
    sel.mode = Selection::kElements;
    sel.indices = std::move(index.elements);
    // The shape may be moved only now, after IsElement() and SetLastOperand have used it.
    sel.shape = std::move(index.shape);
    return sel;
  }
  ctx.SetLastOperand(t, {1});
  sel.mode = Selection::kElement;
  sel.element = index.elements[0];
  if (ctx.CurrentToken().id == kLeftBracket) {
    if (t != dtype::kInt && t != dtype::kUint && t != dtype::kAngle)
      FailWith(ctx, QasmError::kBitSlicingUnsupported, "Bit Slicing is not supported for this data type");
    sel.indices = ParseBitPositions(ctx, circuit, ElementWidth(var, sel.element));
    sel.mode = Selection::kBits;
  }
  return sel;
}

// Modes other than kElement and kElements give every index from 0 up to the variable's count.
std::vector<uint64_t> BitsUsed(const ClassicalVariable& var, const Selection& sel) {
  switch (sel.mode) {
    case Selection::kElement: return {sel.element};
    case Selection::kElements: return sel.indices;
    default: {
      std::vector<uint64_t> all;
      for (int64_t k = 0; k < var.count; ++k) all.push_back(static_cast<uint64_t>(k));
      return all;
    }
  }
}

void RefreshSelection(EvalContext& ctx, QuantumCircuit* circuit, const Selection& sel) {
  // A whole variable is handed over as it is, without building a list of one index per bit.
  if (sel.mode == Selection::kWhole)
    ctx.RefreshMeasuredVariable(circuit, *sel.var);
  else
    ctx.RefreshMeasuredBits(circuit, *sel.var, BitsUsed(*sel.var, sel));
}

// The storage test protects the std::get in SelectionBits, which would throw
// std::bad_variant_access if another alternative were held.
bool ReadsBitsWhole(const Selection& sel) {
  return sel.mode == Selection::kWhole && TypeCode(*sel.var) == dtype::kBit && !sel.var->is_alias &&
         sel.var->storage.index() == static_cast<std::size_t>(StorageAlternative(dtype::kBit));
}

std::vector<uint8_t> AllBits(EvalContext& ctx, const ClassicalVariable& var) {
  Selection all;
  all.var = &var;
  return SelectionBits(ctx, all);
}

bool ReadsAsBits(const Selection& sel) {
  const uint32_t t = TypeCode(*sel.var);
  return t == dtype::kBit || t == dtype::kBool || sel.mode == Selection::kBits;
}

std::vector<uint8_t> SelectionBits(EvalContext& ctx, const Selection& sel) {
  const ClassicalVariable& var = *sel.var;
  std::vector<uint8_t> bits;
  if (sel.mode == Selection::kBits) {
    const uint64_t pattern = ElementPattern(var, sel.element);
    const int64_t width = ElementWidth(var, sel.element);
    // The result follows the list: pattern 6 (binary 110) at positions {2, 0} gives {1, 0}. The
    // width check also keeps the shift below 64.
    for (uint64_t p : sel.indices) {
      if (p >= static_cast<uint64_t>(width)) throw std::out_of_range("Array index out of range");
      bits.push_back(static_cast<uint8_t>((pattern >> p) & 1u));
    }
    return bits;
  }
  if (ReadsBitsWhole(sel)) {
    const auto& stored = std::get<std::vector<uint8_t>>(var.storage.values);
    if (stored.size() != static_cast<std::size_t>(var.count)) throw std::out_of_range("Array index out of range");
    bits = stored;
    // Any nonzero stored byte becomes 1, so this road yields the same 0 and 1 as the bit-by-bit
    // one below.
    for (uint8_t& b : bits) b = b != 0;
    return bits;
  }
  const bool is_bit = TypeCode(var) == dtype::kBit;
  auto read = [&](uint64_t k) -> uint8_t {
    if (is_bit) return ctx.ReadBit(var, k) ? 1 : 0;
    return var.storage.GetBool(k) ? 1 : 0;
  };
  for (uint64_t k : BitsUsed(var, sel)) bits.push_back(read(k));
  return bits;
}

OperandBits SelectionTag(EvalContext& ctx, const Selection& sel) {
  const ClassicalVariable& var = *sel.var;
  if (ReadsAsBits(sel)) return OperandBits::BitString(SelectionBits(ctx, sel));
  OperandBits tag;
  // Outside bit reads, only a selection of one value has a tag; a sub-array or a whole array gets
  // the default one.
  const bool one = sel.mode == Selection::kElement || (sel.mode == Selection::kWhole && !var.IsArray());
  if (!one) return tag;
  const uint64_t e = sel.mode == Selection::kElement ? sel.element : 0;
  const uint32_t t = TypeCode(var);
  if (t == dtype::kAngle) {
    tag.kind = OperandBits::kAngle;
    tag.angle = var.storage.GetAngle(e);
  } else if (t == dtype::kInt || t == dtype::kUint) {
    const uint64_t pattern = ElementPattern(var, e);
    tag = OperandBits::Integer(pattern, t == dtype::kInt);
    // Integer() replaces the whole tag, so the kind and the bits are set after it. The tag then
    // carries both the exact integer and its bits at the element's width.
    tag.kind = OperandBits::kBits;
    tag.bits = ToBitVector(pattern, static_cast<uint64_t>(ElementWidth(var, e)));
  } else if (t == dtype::kComplex32 || t == dtype::kComplex64) {
    tag = OperandBits::Complex(t == dtype::kComplex32 ? var.storage.GetComplexFloat(e).imag()
                                                      : var.storage.GetComplexDouble(e).imag());
  }
  return tag;
}

bool BitStringLiteralBits(const std::string& name, std::vector<uint8_t>& bits) {
  if (!IsBitStringLiteral(name)) return false;
  bits.clear();
  // Walking backwards puts the last digit at element 0: "1_10" gives {0, 1, 1}.
  for (auto c = name.rbegin(); c != name.rend(); ++c)
    if (*c != '_') bits.push_back(static_cast<uint8_t>(*c == '1'));
  return true;
}

std::vector<uint8_t> QuotedLiteralBits(EvalContext& ctx, const std::string& text, bool where_bits) {
  std::vector<uint8_t> bits;
  if (BitStringLiteralBits(text, bits)) return bits;
  // Refused under the quoted text itself, wherever it stands (not under the
  // value before it): where bits are read under its opening quote, where a
  // number is read, as a value that is none, under its closing one.
  const Token& quoted = ctx.CurrentToken();
  ctx.FaultPlace() = where_bits ? quoted.place : quoted.EndPlace();
  if (where_bits) FailWith(ctx, QasmError::kInvalidDataType, "Invalid data");
  if (text.empty()) FailWith(ctx, QasmError::kNumberFormat, "Error in converting double.\n");
  FailWith(ctx, QasmError::kInvalidParameter, "Invalid parameter");
}
