// variablestore.cpp: the variables' store, which the evaluator looks references up in.
#include "library.h"

const TextUnit *FindVariable(const TextUnit *name, int length) {
  return TextMapGet(&g_library.variables, name, length);
}

int StoreVariable(const TextUnit *name, const TextUnit *value, int valueLength) {
  return TextMapPut(&g_library.variables, name, StringLength(name), value, valueLength, true) ? 0
                                                                                                : 1;
}
