// The one reader of the comma-separated lists of an OpenQASM 3 program:
// a gate call's parameters and operands, a call's arguments, a built-in
// function's, index parts, sets, brace lists of values and the lists of a
// definition. Each reader of a statement, run or passed over, and each
// evaluator hands its items to it, so that the lists agree on their commas.
#pragma once

#include <cstddef>
#include <limits>

#include "qasm/qasm_tables.h"

// How many items a list holds: none or more for most lists, a built-in
// function's own number of arguments for its call.
struct ListLength {
  std::size_t least = 0;
  std::size_t most = std::numeric_limits<std::size_t>::max();
};

// What separates a list's items: a comma, in every list of the language
// but one; a gate header's qubit names may also follow each other without
// one (`gate g a b { }`), as programs have long been written.
enum class Separators { kCommas, kCommasOrBlanks };

// Why a list is refused at a token that starts no item there: a comma must
// stand there, between items the list needs, or the list's closing token.
enum class ListFault { kSeparatorExpected, kCloseExpected };

// Reads items separated by commas up to the closing token, which one comma
// may precede (`f(a, b,)`, `cx a, b,;`), as the language ends every list.
// On entry `t` is the list's first token (its first item, or the closing
// token of an empty list); on success it is the closing token. `item(t, k)`
// reads item k from its first token, leaves the token after it current and
// refuses what starts no item, so that a comma alone, or two in a row, is
// refused by the item's reader where the item is missing, with its code.
// `next(t)` reads the next token; `refuse(t, fault)` reports at `t` and
// gives false (or throws, as an evaluator does). With kCommasOrBlanks an
// item may also follow the one before it directly; two commas in a row are
// still a missing item.
template <typename Next, typename Item, typename Refuse>
bool ReadCommaList(Token& t, TokenId close, ListLength length, Next&& next, Item&& item, Refuse&& refuse,
                   Separators separators = Separators::kCommas) {
  std::size_t count = 0;
  if (t.id == close && length.least == 0) return true;
  for (;;) {
    if (!item(t, count)) return false;
    ++count;
    if (t.id == tok::kComma) {
      next(t);
      if (t.id == close && count >= length.least) return true;
    } else if (separators == Separators::kCommas || t.id == close) {
      break;
    }
    if (count == length.most) return refuse(t, ListFault::kCloseExpected);
  }
  if (count < length.least) return refuse(t, ListFault::kSeparatorExpected);
  if (t.id != close) return refuse(t, ListFault::kCloseExpected);
  return true;
}

// The arguments a built-in function takes: one (sin, ..., floor, popcount,
// real, imag), two (mod, rotl, rotr), or an array and a dimension after it
// (sizeof). Any number for other words.
inline ListLength BuiltinArguments(TokenId word) {
  switch (word) {
    case tok::kMod:
    case tok::kRotl:
    case tok::kRotr:
      return {2, 2};
    case tok::kSizeof:
      return {1, 2};
    default:
      break;
  }
  if ((word >= tok::kSin && word <= tok::kLog) || word == tok::kPopcount || word == tok::kReal ||
      word == tok::kImag)
    return {1, 1};
  return {};
}
