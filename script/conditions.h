// conditions.h: the script's condition test on two evaluated texts.
#pragma once

// Modes of TestCondition.
enum {
  kConditionEqual = 0,       // texts equal, letter case matters
  kConditionLess = 1,        // A < B as numbers, or as texts when both read as 0
  kConditionGreater = 2,     // A > B likewise
  kConditionEqualNoCase = 3  // texts equal, A-Z and a-z alike
};

// Evaluates a and b and compares them as mode says; an unknown mode is false.
bool TestCondition(const wchar_t *a, const wchar_t *b, int mode);
