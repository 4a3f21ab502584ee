// The characters the text drawer paints with.
#pragma once

namespace box_characters {

constexpr char32_t kWire = U'\u2500';
constexpr char32_t kClassicalWire = U'\u2550';
constexpr char32_t kBlock = U'\u25A0';
constexpr char32_t kBarrier = U'\u254E';
constexpr char32_t kVertical = U'\u2502';
constexpr char32_t kTopLeft = U'\u250C';
constexpr char32_t kTopRight = U'\u2510';
constexpr char32_t kBottomLeft = U'\u2514';
constexpr char32_t kBottomRight = U'\u2518';
// DrawBoxedLabel uses the left, right and up joins where a box meets the bottom corner of a box
// already painted on the wire above, since both share one border row.
constexpr char32_t kLeftJoin = U'\u251C';
constexpr char32_t kRightJoin = U'\u2524';
constexpr char32_t kDownJoin = U'\u252C';
constexpr char32_t kUpJoin = U'\u2534';
constexpr char32_t kConditionJoin = U'\u2567';
// A fold break writes this mark in one column and kFoldStart in the next, on every row.
constexpr char32_t kFoldEnd = U'\u00BB';
constexpr char32_t kFoldStart = U'\u00AB';
constexpr char32_t kMeasureStart = U'\u2565';
constexpr char32_t kMeasureLine = U'\u2551';
constexpr char32_t kMeasureEnd = U'\u2569';
constexpr char32_t kSwapMark = U'\u2573';

}  // namespace box_characters
