// corestate.h: setting the runtime library's variables in the fuzz targets.
#pragma once

void SetFuzzVariable(const wchar_t *name, const wchar_t *value);
